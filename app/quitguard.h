#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "worker/downloadfailure.h"

#include <functional>
#include <optional>

class SM_A;

// Keeps the program from ending in the middle of a firmware write. Closing the main window,
// or SIGTERM and Ctrl-C in a terminal, while the worker writes waits for the write to
// complete and then closes the window (or ends the program); asking again meanwhile asks
// the user whether to cut the write, and only on a yes is the tool ended.
class QuitGuard : public QObject
{
    Q_OBJECT

public:
    // showFinishing tells the user that the program ends once the write is complete.
    QuitGuard(SM_A *worker, QWidget *window, std::function<void()> showFinishing = {});

    // The program is asked to end (a termination signal): at once, or once the running
    // write is complete; asked again meanwhile, the user is asked whether to cut the write.
    void requestQuit();

    bool isWaitingForWrite() const { return m_closeWhenDone || m_quitWhenDone; }
    // The question to the user while it is open (tests answer it).
    QMessageBox *confirmation() const { return m_confirmation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void writeFinished();
    void askToCutWrite();
    // A request to end while the write runs: the first waits for it, the next ask the user.
    void deferUntilWritten(bool &flag);

    QPointer<SM_A> m_worker;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_confirmation;
    std::function<void()> m_showFinishing;
    std::optional<DownloadFailure> m_failure; // how the running write ended, when it failed
    bool m_closeWhenDone = false;
    bool m_quitWhenDone = false;
};
