#pragma once

#include <QPushButton>

// The button that starts the upgrade; the main window configures it.
class InstallButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};
