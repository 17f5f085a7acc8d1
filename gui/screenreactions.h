#pragma once

#include "device/dfuprogress.h"
#include "flow/nodevicereason.h"
#include "flow/upgradeending.h"
#include "gui/statustexts.h"
#include "gui/timeleft.h"
#include "worker/downloadfailure.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class GuiSettings;
class LogWindow;
class MainWindow;
class ProgressBar;
class QWidget;
class SM_B;
struct DeviceInfo;

// Connects the main window, the flow machine and the log window: the flow's signals change
// the status line, the Install button and the progress bar; the Install button asks the flow
// to download; Q/Escape call the stop action it is given; Ctrl+L toggles the log window.
// Made once by start-up with everything it shows and follows; it belongs to the window.
//
// From the click to the verdict the status line says what is happening, with the versions,
// and that the cable must stay; every ending gets its verdict, and a window in the
// background asks for attention then.
class ScreenReactions : public QObject
{
    Q_OBJECT

public:
    // settings must outlive the object; logWindow may be null. stopHandling runs on Q and
    // Escape (it stops the machines); during an upgrade it runs once the upgrade has its
    // verdict.
    ScreenReactions(MainWindow *window, SM_B *flow, LogWindow *logWindow, const GuiSettings &settings,
                    std::function<void()> stopHandling);

    // Sets the status line; every text that comes to be shown is written to the log once
    // and announced to assistive technology, unless announce is false (a count that
    // changes every second: the moment it belongs to was announced).
    void setStatusText(const QString &text, bool announce = true);

    // Runs on Q and Escape while device handling is stopped: it starts again.
    void setResumeAction(std::function<void()> resumeHandling);

    // The program is asked to end (or, with programEnds false, the device handling to stop)
    // while an upgrade runs: the status line says it waits for the upgrade's verdict (or,
    // without an upgrade, for the running write).
    void showFinishingWrite(bool programEnds = true);
    // The device handling has stopped (Q or Escape); the window stays until it is closed.
    // Tells the verdict it stopped after, if there was one, and keeps its bar.
    void showStopped();
    bool isStopped() const { return m_stopped; }
    // The program ends now: a firmware written but not checked is said as such, and the
    // last status line is written to the log at once. Nothing changes the line afterwards.
    void sayLastWords();

    // How long the tool may show no progress during the write before the screen says the
    // device is not answering.
    int stallNoticeMs = 10000;
    // How long the device written may take to come back before the screen stops counting
    // down an estimate and says how long it is still waited for.
    int restartPatienceMs = 8000;

signals:
    // An upgrade or check ended while the window was in the background: it asked for
    // attention (QApplication::alert).
    void attentionRequested();
    // The status line's text that stays after an event, as plain text: it is now the status
    // line's accessible name, announced to assistive technology and written to the log.
    void statusAnnounced(const QString &text);
    // A verdict, with what to do next, as plain text: announced to assistive technology as
    // an alert.
    void verdictAnnounced(const QString &text);

private:
    void connectFlow();
    void addLogShortcut(QWidget *parent);
    void toggleLogWindow();
    void scheduleStatusLog();
    void logStatus();
    // The alert follows the settled status line: the verdict's words once they are true
    // (Try again announced when it can be clicked), withdrawn when the line moves on.
    void settleAlert(const QString &shown);
    void describeForAccessibility();

    ProgressBar *progressBar() const;
    void hideBar();
    DeviceInfo connectedDevice() const;
    UpgradeVersions versions() const;
    int silenceLimitSeconds() const;
    // An upgrade runs and its write is not over yet.
    bool writeRunning() const;
    void showProgress(DfuPhase phase, int percent);
    void showNoDeviceReason(NoDeviceReason reason);
    void showWriteFailed(DownloadFailure reason);
    void showDeviceConnected();
    void showChecking();
    void startUpgrade();
    void showWritten();
    void showStall();
    void showUpgradeMoment();
    void tick();
    void showVerdict(UpgradeEnding ending);
    void announceVerdict(const QString &text);
    // Whether the running restart has taken longer than usual.
    bool restartLate() const;
    // No device: the flow's reason, else the last ending while there is one, otherwise the
    // first screen.
    void showNoDevice();
    void showOffer();
    void installSwitched(bool on);
    qint64 now() const;
    void updateButtonText();
    void askForAttention();
    void stopRequested();

    QPointer<MainWindow> m_window;
    QPointer<SM_B> m_flow;
    QPointer<LogWindow> m_logWindow;
    const GuiSettings &m_settings;
    std::function<void()> m_stopHandling;
    QString m_readmePath;

    // The running upgrade as the status line tells it.
    UpgradeStep m_step = UpgradeStep::starting;
    bool m_stalled = false;
    QTimer m_stallTimer;
    QTimer m_tick; // the time left and the stall's count, once a second until the verdict
    QElapsedTimer m_clock;
    qint64 m_lastProgressMs = 0;
    TimeLeft m_timeLeft;
    QString m_announcedMoment;          // the moment of the upgrade last announced
    AskedTo m_asked = AskedTo::nothing; // asked to end or stop: waits for the verdict
    bool m_stopAfterVerdict = false;
    bool m_stopped = false;
    bool m_saidLastWords = false;
    bool m_lastWordsSaid = false; // the line is final: the program ends
    bool m_alertPending = false;  // a verdict (or Try again usable again) is to be announced
    bool m_retryUsable = false;   // Try again can be clicked
    QString m_lastAlert;          // the alert's words while it is shown
    qint64 m_restartStartMs = -1; // when the device written left to restart
    std::function<void()> m_resumeHandling;
    std::optional<DownloadFailure> m_writeFailure; // how the last write failed
    std::optional<UpgradeEnding> m_lastEnding;
    UpgradeVersions m_lastVersions; // the upgrade the last ending was about
};
