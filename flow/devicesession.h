#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class BusScanner;
class DfuUtil;
class SM_A;
class SM_B;

// What a device's worker and flow are made with.
struct DeviceSessionSettings
{
    QString imagePath;       // the carried raw image
    QString imageSha256;     // its fingerprint, checked before each write (empty: none)
    quint8 desiredType = 0;  // the carried firmware's product code
    QString desiredRevision; // ... and revision
    // The one device this session serves (the station's); empty: whichever the bus shows.
    QString boundSerial;
    // Address the device by its port as well as its serial (several on one bus).
    bool addressByPath = false;
    QString lockFolder; // where the per-serial locks live; empty: DeviceLock's default
    // Whether a written device may come back on another port than the one it was written
    // on (the window's single device may; a station's devices, by default, may not).
    bool returnElsewhereAllowed = true;

    // The worker's pauses.
    quint32 noDevicePollMs = 500;
    quint32 connectedPollMs = 1000;
    quint32 returnPollMs = 100;
    // How long the flow waits for a written device to come back.
    int returnTimeoutMs = 30000;
};

// One device's worker and flow, made and wired the same way for the window and for each
// device of the station: the worker takes its listings from the program's one bus scanner,
// and its thread starts once the flow is in its first state.
class DeviceSession
{
public:
    // tool and scanner must outlive the session; workFolder is where the worker reads into.
    DeviceSession(const DfuUtil &tool, BusScanner &scanner, const QString &workFolder,
                  const DeviceSessionSettings &settings);
    // Deletes the worker (its destructor waits for its thread), then the flow that follows it.
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    SM_A *worker() const { return m_worker.get(); }
    SM_B *flow() const { return m_flow.get(); }

    // Starts the flow; the worker's thread follows once the flow runs.
    void start();
    // From now on a start of the flow no longer starts the worker: the device's handling is
    // ending (the flow's start is queued, so it may still come).
    void hold() { m_held = true; }

private:
    std::unique_ptr<SM_B> m_flow; // destroyed after the worker: it follows the worker
    std::unique_ptr<SM_A> m_worker;
    bool m_held = false;
};
