#pragma once

#include <QPushButton>

// The button that starts the upgrade; the main window configures it. Its focus ring shows
// whenever it has the focus, not only after a Tab, so Enter and Space have a visible target.
class InstallButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};
