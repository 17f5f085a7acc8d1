#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

// The fixed dfu-util command lines the program issues.
enum class DfuCommand {
    version = 0,
    list = 1,
    upload_OTP = 2,
    upload_FW_info = 3,
    upload_FW = 4,
    download_FW = 5,
};

struct DfuCommandLine
{
    QString program;
    QStringList arguments; // fixed arguments; the caller's extra ones follow them
};

// The table as the real tool is run. Simulator mode rewrites a runner's table.
QMap<DfuCommand, DfuCommandLine> defaultDfuCommands();

struct DfuResult
{
    int exitCode = -1;   // the tool's exit code; -1 when it did not exit normally
    QString output;      // standard output, UTF-8, up to the first NUL; bounded
    QString errorOutput; // standard error, the same way; never parsed, only logged
    bool started = true; // false when the tool could not be started at all
    bool ended = false;  // the program ended the run (limit passed, or asked to)
};

// A read-only run is ended when it takes longer than this.
constexpr int dfuUtilTimeoutMs = 30000;
// A download is ended only when the tool has printed nothing for this long: it prints its
// progress as it erases and writes, so silence means the device stopped answering.
constexpr int downloadSilenceLimitMs = 60000;

// What the runner keeps of a tool's output: the first and the last bytes. The head holds
// the list output of hundreds of devices; the log shows a shorter excerpt.
constexpr int keptOutputHead = 256 * 1024;
constexpr int keptOutputTail = 64 * 1024;
constexpr int loggedOutputHead = 16 * 1024;
constexpr int loggedOutputTail = 16 * 1024;

struct DfuRunOptions
{
    // Read-only runs: the longest run. The download: the longest silence.
    int limitMs = -1; // -1: dfuUtilTimeoutMs, or downloadSilenceLimitMs for the download
    // Asked between reads; the run is ended at once when it answers true. A caller never
    // lets it answer true for a download unless the user has accepted cutting the write.
    std::function<bool()> shouldEnd;
    // Standard output as it arrives, in the order it arrives (progress updates).
    std::function<void(const QByteArray &chunk)> onOutput;
    // The device a transfer is for, named twice: by its serial (dfu-util's -S: a device
    // swapped in since the last look, or another on the bus, is never reached) and by its USB
    // port (-p, as the tool's list prints it: the tool then opens nothing on any other port).
    // Empty: not named that way. Lists and the version run name no device and ignore both.
    QString deviceSerial;
    QString devicePath;
    // A descriptor the tool inherits and keeps open while it runs (every other one of the
    // program's is closed in it): the device's lock for a write, so that the lock lasts as
    // long as the write, even when the program itself is killed. -1: none.
    int inheritedDescriptor = -1;
    // Another one kept the same way: the sleep inhibitor's for a write, so that the machine
    // stays awake as long as the write does. -1: none.
    int keepAwakeDescriptor = -1;
};

// The one way the program runs the tool. It owns the command table, the folder the tool
// is started from and what puts a lost tool back. It is set up before any worker thread
// runs and only read afterwards, so several workers may run the tool through it at once.
class DfuUtil
{
public:
    DfuUtil();
    DfuUtil(const DfuUtil &) = delete;
    DfuUtil &operator=(const DfuUtil &) = delete;

    // The command table; simulator mode rewrites it before the workers start.
    const QMap<DfuCommand, DfuCommandLine> &commands() const { return m_commands; }
    DfuCommandLine &command(DfuCommand command) { return m_commands[command]; }

    // Folder the tool is started from; empty means the program name is resolved through PATH.
    QString toolDirectory() const { return m_toolDirectory; }
    void setToolDirectory(const QString &folder) { m_toolDirectory = folder; }

    // Puts the carried tool back at the given path when it can no longer be started (deleted,
    // made non-executable); none when there is nothing to put back (simulator, tests).
    using Restorer = std::function<bool(const QString &path)>;
    void setRestorer(Restorer restorer) { m_restorer = std::move(restorer); }

    // The devices it reaches are played by the simulator: they are locked under names of
    // their own, so that a simulated run never blocks a real device with the same serial.
    bool isSimulated() const { return m_simulated; }
    void setSimulated(bool simulated) { m_simulated = simulated; }

    // The program path a command runs.
    QString programFor(DfuCommand command) const;

    // The command line a run would start: the program, then every argument (the fixed ones,
    // the extra ones, then -p with the options' device path).
    QStringList commandLine(DfuCommand command, const QStringList &extraArguments,
                            const DfuRunOptions &options = DfuRunOptions()) const;

    // Runs one command line with the extra arguments appended and blocks until the tool has
    // ended. The tool runs in a process group of its own, so a terminal's Ctrl-C reaches
    // only the program, which decides whether a write may be cut. It outlives the program's
    // death: its standard input is /dev/null, and it ignores SIGPIPE (its output pipes lose
    // their reader) and SIGHUP (a closed terminal), so a killed program leaves a write to
    // run to its end.
    DfuResult run(DfuCommand command, const QStringList &extraArguments,
                  const DfuRunOptions &options = DfuRunOptions()) const;

private:
    enum class StartOutcome { started, failed, failedAgain };
    StartOutcome startWithRestore(class ToolProcess &process, const QString &program,
                                  const QStringList &arguments) const;

    QMap<DfuCommand, DfuCommandLine> m_commands;
    QString m_toolDirectory;
    Restorer m_restorer;
    bool m_simulated = false;
    // A tool that cannot be started is reported once, not on every poll, until it runs again.
    mutable QMutex m_unreachableLock;
    mutable QString m_unreachableProgram;
};
