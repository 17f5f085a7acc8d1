#pragma once

#include "app/commandline.h"
#include "flow/upgradeending.h"
#include "history/historyrow.h"
#include "info/deviceinfo.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class HistoryStore;
class SM_A;
class SM_B;

// What the window knows of one attempt when its verdict comes.
struct WindowAttempt
{
    DeviceInfo device;         // as it was when the upgrade started, or when it was found
    QString foundPath;         // the port it was found on
    QString endPath;           // the port it is on at the verdict
    bool started = false;      // the user started an upgrade (a write was asked for)
    bool refusedImage = false; // the write was refused: the image was not the carried one
    qint64 writeMs = -1;       // from the start to the tool's "written"; -1: not written
    qint64 totalMs = 0;        // from the start (or from when it was found) to the verdict
    QString readBackSha256;
};

// Who, where and with what the window runs.
struct WindowHistoryIdentity
{
    QString stationId;
    QString operatorName;
    QString programVersion;
    QString toolVersion;
    QString imageSha256;
    QString desiredRevision;
    bool simulated = false; // the window plays the simulator's device (-s)
};

// The window's verdict as the station's vocabulary names it: the verdict and its reason.
QPair<QString, QString> windowVerdict(UpgradeEnding ending);

// The history's row for one ending of the window, stamped now with a fresh record id.
HistoryRow windowHistoryRow(UpgradeEnding ending, const WindowAttempt &attempt, const WindowHistoryIdentity &who);

// Keeps every verdict of the window in the history: one row per SM_B::sig_Verdict, committed
// as it comes. A history that cannot be opened or written is told in the log once and costs
// the window nothing.
class WindowHistory : public QObject
{
    Q_OBJECT

public:
    // flow and worker must outlive it (made a child of flow).
    WindowHistory(SM_B *flow, SM_A *worker, const WindowHistoryIdentity &who, std::unique_ptr<HistoryStore> store);
    ~WindowHistory() override;

private:
    void onVerdict(UpgradeEnding ending);

    SM_A *m_worker;
    SM_B *m_flow;
    const WindowHistoryIdentity m_who;
    std::unique_ptr<HistoryStore> m_store;
    WindowAttempt m_attempt;
    QElapsedTimer m_clock;
    QString m_lastError;
};

// Opens the history named by the options and keeps the flow's verdicts there; a history that
// cannot be opened is told in the log and nothing is kept.
void attachWindowHistory(SM_B *flow, SM_A *worker, const HistoryCommandLine &options, const QString &toolVersion,
                         const QString &desiredRevision);
