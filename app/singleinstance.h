#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// One window per user session. The first start listens on a local socket named for the
// user; a later start finds it there, asks it to raise its window and ends. The lock on a
// device still keeps a station or another user's window away; this only spares a user two
// windows on top of each other (a double click).
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // name: the socket's name or full path (see defaultName).
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);

    // True when no other window of this user runs: this one now listens (or, where it
    // cannot, goes on alone and logs why). False when another one answered: it has been
    // asked to raise its window.
    bool claim();
    // The window raised when a later start asks; the socket closes when it is hidden.
    void attach(QWidget *window);
    bool isListening() const { return m_server.isListening(); }

    // In the user's runtime folder when it is usable, otherwise in the temporary folder;
    // both named with the user's id.
    static QString defaultName();

signals:
    // A later start asked for the window (the attached window is raised already).
    void raiseRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer();

    QString m_name;
    QLocalServer m_server;
    QPointer<QWidget> m_window;
};
