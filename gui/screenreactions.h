#pragma once

#include "device/dfuprogress.h"
#include "flow/nodevicereason.h"
#include "worker/downloadfailure.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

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
class ScreenReactions : public QObject
{
    Q_OBJECT

public:
    // settings must outlive the object; logWindow may be null. stopHandling runs on Q and
    // Escape (it stops the machines).
    ScreenReactions(MainWindow *window, SM_B *flow, LogWindow *logWindow, const GuiSettings &settings,
                    std::function<void()> stopHandling);

    // Sets the status line; every text that comes to be shown is written to the log once.
    void setStatusText(const QString &text);

    // The device handling is ending while a firmware write is still running: the screen
    // says the write is finished first.
    void showFinishingWrite();
    // The device handling has stopped (Q or Escape); the window stays until it is closed.
    void showStopped();

private:
    void connectFlow();
    void addLogShortcut(QWidget *parent);
    void toggleLogWindow();
    void scheduleStatusLog();

    ProgressBar *progressBar() const;
    void hideBar();
    DeviceInfo connectedDevice() const;
    void showRevision();
    void showProgress(DfuPhase phase, int percent);
    void showNoDeviceReason(NoDeviceReason reason);
    void showWriteFailed(DownloadFailure reason);

    QPointer<MainWindow> m_window;
    QPointer<SM_B> m_flow;
    QPointer<LogWindow> m_logWindow;
    const GuiSettings &m_settings;
    std::function<void()> m_stopHandling;
};
