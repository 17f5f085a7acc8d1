#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

class SM_A;

// Keeps the program from ending in the middle of a firmware write. Closing the main window
// (which is also what SIGTERM and Ctrl-C in a terminal do) while the worker writes waits
// for the write to complete and then closes the window; closing it again asks the user
// whether to cut the write, and only on a yes is the tool ended.
class QuitGuard : public QObject
{
    Q_OBJECT

public:
    QuitGuard(SM_A *worker, QWidget *window);

    bool isWaitingForWrite() const { return m_closeWhenDone; }
    // The question to the user while it is open (tests answer it).
    QMessageBox *confirmation() const { return m_confirmation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void writeFinished();
    void askToCutWrite();

    QPointer<SM_A> m_worker;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_confirmation;
    bool m_closeWhenDone = false;
};
