#pragma once

#include <QWidget>

// An invisible widget that screen readers treat as an alert: showing it again with a new
// accessible name makes them speak that name at once (Qt 5 has no other announcement a
// screen reader hears). It draws nothing and takes no input.
class Announcer : public QWidget
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    // Speaks text: the name changes while the widget is hidden, then it appears again.
    void announce(const QString &text);
    // The words are no longer true: the alert goes, and its name with it.
    void withdraw();
};
