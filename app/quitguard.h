#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "worker/downloadfailure.h"

#include <functional>
#include <optional>

class SM_A;
class SM_B;

// Keeps the program from ending in the middle of an upgrade. Closing the main window, or
// SIGTERM and Ctrl-C in a terminal, while the worker writes waits for the write to complete
// and, when a flow is given, for the upgrade's check (its verdict) too; then it closes the
// window (or ends the program). Asking again during the write asks the user whether to cut
// it, and only on a yes is the tool ended; asking again after the write (the device
// restarting or being checked) ends at once, the firmware written but not checked. The
// question follows the upgrade (writing, restarting, checking); "End anyway" after the write
// ends at once. Before the window closes, its last words stay on it for a moment.
class QuitGuard : public QObject
{
    Q_OBJECT

public:
    // showFinishing tells the user that the program ends once the upgrade is over.
    QuitGuard(SM_A *worker, QWidget *window, std::function<void()> showFinishing = {}, SM_B *flow = nullptr);

    // Says the program's last words on the window before it closes.
    void setLastWords(std::function<void()> sayLastWords) { m_sayLastWords = std::move(sayLastWords); }
    // How long the last words stay on the window before it closes.
    int lastWordsMs = 2000;
    // The program's exit status: non-zero once a write was cut off.
    int exitCode() const { return m_cut ? 1 : 0; }

    // The program is asked to end (a termination signal): at once, or once the running
    // write is complete; asked again meanwhile, the user is asked whether to cut the write.
    void requestQuit();

    bool isWaitingForWrite() const { return m_closeWhenDone || m_quitWhenDone; }
    // The write runs, or (with a flow) the upgrade awaits its verdict.
    bool isBusy() const;
    // The question to the user while it is open (tests answer it).
    QMessageBox *confirmation() const { return m_confirmation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void writeFinished();
    void finish();
    void askToCutWrite();
    void updateQuestion();
    QString questionText() const;
    // A request to end while the write runs: the first waits for it, the next ask the user.
    void deferUntilWritten(bool &flag);

    QPointer<SM_A> m_worker;
    QPointer<SM_B> m_flow;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_confirmation;
    std::function<void()> m_showFinishing;
    std::function<void()> m_sayLastWords;
    std::optional<DownloadFailure> m_failure; // how the running write ended, when it failed
    bool m_closeWhenDone = false;
    bool m_quitWhenDone = false;
    bool m_closing = false; // the guard itself closes the window now
    bool m_cut = false;     // a write was cut off
};
