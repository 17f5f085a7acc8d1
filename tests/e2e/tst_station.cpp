// The service station end to end: the real program (`vantoro-fw-upgrade --station`) runs as a
// child process without any display, its carried dfu-util talks to emulated bootloaders
// (libemudfu preloaded, several devices on their own ports), and the test reads its JSON
// Lines, its exit status, its report and the emulated flashes. Each test function is one
// ctest entry.
#include "e2eimages.h"
#include "emulateddevice.h"

#include "base/filedigest.h"
#include "device/devicelock.h"
#include "fwimage/firmwareimage.h"
#include "history/historystore.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int timeoutMs = 120000;
using e2e::carriedImage;
using e2e::imageOf;
using e2e::product140;
using e2e::product43;

QByteArray olderR20()
{
    return imageOf(product140, "2.13.0");
}

QByteArray r20Otp()
{
    return fwimage::otpBlock(0, product140);
}

// The documented vocabularies (README, "Service station").
const QSet<QString> events{"found",   "waiting",      "identifying", "identified", "writing",   "progress",
                           "written", "write_failed", "back",        "verifying",  "repairing", "not_written"};
const QSet<QString> verdicts{"upgraded", "up-to-date", "refused", "failed"};
const QSet<QString> reasons{
    "",         "other-product",    "unidentified", "blank-identity", "ambiguous-serial", "unusable-serial",
    "busy",     "lock-failed",      "no-access",    "read-failed",    "write-failed",     "no-answer",
    "not-back", "readback-differs", "removed",      "interrupted",    "tool-unavailable", "check-failed"};
const QSet<QString> plans{"upgrade", "verify", "none"};

bool isSha256(const QJsonValue &value)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return value.isString() && form.match(value.toString()).hasMatch();
}

bool isUtcTime(const QJsonValue &value)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    return value.isString() && form.match(value.toString()).hasMatch();
}

// The station's process. Held to the files' modes as any user is when asked: started by
// root, it loses root's overrides of them (dropped from its bounding set before exec).
class StationProcess : public QProcess
{
public:
    bool asAnyUser = false;

protected:
    void setupChildProcess() override
    {
        if (!asAnyUser || ::geteuid() != 0)
            return;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
};

// One run of the station.
class StationRun
{
public:
    explicit StationRun(const EmulatedDevice &bus)
    {
        // The emulated device is preloaded into the program too (its tool runs inherit it).
        QProcessEnvironment env = EmulatedDevice::preloaded(QProcessEnvironment::systemEnvironment(), bus.path());
        // No display of any kind: the station needs none.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // The working folder and the device locks of this run only (tests running at the same
        // time use the same serials).
        env.insert(QStringLiteral("TMPDIR"), m_scratch.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        env.insert(QStringLiteral("VANTORO_FW_UPGRADE_LOCK_DIR"), lockFolder());
        QDir().mkpath(m_scratch.filePath(QStringLiteral("tmp")));
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors += QString::fromUtf8(m_process.readAllStandardError()); });
    }

    QString runtimeFolder() const { return m_scratch.filePath(QStringLiteral("runtime")); }
    QString lockFolder() const { return runtimeFolder() + QStringLiteral("/vantoro-fw-upgrade"); }
    QString workRoot() const { return m_scratch.filePath(QStringLiteral("tmp")); }
    QString scratch(const QString &name) const { return m_scratch.filePath(name); }

    void setEnvironment(const QString &name, const QString &value)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }

    // The machine's own lock folder, as outside the tests.
    void useMachineLocks()
    {
        QProcessEnvironment env = m_process.processEnvironment();
        env.remove(QStringLiteral("VANTORO_FW_UPGRADE_LOCK_DIR"));
        m_process.setProcessEnvironment(env);
    }

    void runAsAnyUser() { m_process.asAnyUser = true; }

    void start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(PROGRAM_PATH), QStringList{QStringLiteral("--station")} + arguments);
    }

    // Started by another program that runs the station's command line after its own
    // (unshare, a shell).
    void startThrough(const QString &program, const QStringList &before, const QStringList &arguments)
    {
        m_process.start(program,
                        before + QStringList{QStringLiteral(PROGRAM_PATH), QStringLiteral("--station")} + arguments);
    }

    // Ends the program at once, as a power cut or the OOM killer would.
    void kill() { m_process.kill(); }

    bool finish()
    {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
        readOutput();
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return ended && m_process.exitStatus() == QProcess::NormalExit;
    }

    int exitCode() const { return m_process.exitCode(); }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString errors() const { return m_errors; }
    QStringList lines() const { return m_lines; }
    const QList<QJsonObject> &records() const { return m_records; }

    QList<QJsonObject> recordsOf(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &record : m_records) {
            if (record.value("record").toString() == kind)
                found << record;
        }
        return found;
    }

    // The verdict (or listing) of the device with this serial on this port.
    QJsonObject finalOf(const QString &serial, const QString &kind = QStringLiteral("device")) const
    {
        for (const QJsonObject &record : recordsOf(kind)) {
            if (record.value("serial").toString() == serial)
                return record;
        }
        return {};
    }

    bool hasEvent(const QString &serial, const QString &event) const
    {
        for (const QJsonObject &record : recordsOf(QStringLiteral("event"))) {
            if (record.value("serial").toString() == serial && record.value("event").toString() == event)
                return true;
        }
        return false;
    }

    int indexOf(const QString &kind, const QString &serial = QString()) const
    {
        for (int i = 0; i < m_records.size(); ++i) {
            if (m_records.at(i).value("record").toString() == kind
                && (serial.isEmpty() || m_records.at(i).value("serial").toString() == serial))
                return i;
        }
        return -1;
    }

    // The tool command lines the program started (with --verbose), as program and arguments.
    QList<QStringList> toolRuns() const
    {
        QList<QStringList> runs;
        static const QRegularExpression start(QStringLiteral("^Start\\s+\"([^\"]+)\" \\((.*)\\)$"));
        for (const QString &line : m_errors.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = start.match(line);
            if (!match.hasMatch())
                continue;
            QStringList run{match.captured(1)};
            static const QRegularExpression argument(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
            QRegularExpressionMatchIterator it = argument.globalMatch(match.captured(2));
            while (it.hasNext())
                run << it.next().captured(1);
            runs << run;
        }
        return runs;
    }

private:
    void readOutput()
    {
        m_pending += m_process.readAllStandardOutput();
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            m_lines << QString::fromUtf8(line);
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            m_records << (error.error == QJsonParseError::NoError ? document.object() : QJsonObject());
        }
    }

    QTemporaryDir m_scratch;
    StationProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    QList<QJsonObject> m_records;
    QString m_errors;
};

// The emulated device pads what it was seeded with to its memory's size with erased bytes
// on its first use: a memory holds what was seeded when it is that, then erased bytes.
bool holdsSeed(const QByteArray &memory, const QByteArray &seeded)
{
    if (!memory.startsWith(seeded))
        return false;
    for (int i = seeded.size(); i < memory.size(); ++i) {
        if (quint8(memory.at(i)) != 0xFF)
            return false;
    }
    return true;
}

QString argumentAfter(const QStringList &run, const QString &option)
{
    const int at = run.indexOf(option);
    return at >= 0 && at + 1 < run.size() ? run.at(at + 1) : QString();
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void eightMixedDevices();
    void sameSerialTwiceRefused();
    void lockedDeviceIsBusyAndUntouched();
    void lockThatCannotBeTakenIsNotBusy_data();
    void lockThatCannotBeTakenIsNotBusy();
    void stationsOfTwoSessionsShareTheLocks();
    void killedStationLeavesItsWriteToFinish();
    void interruptDuringWrites_data();
    void interruptDuringWrites();
    void listAndDryRunWriteNothing_data();
    void listAndDryRunWriteNothing();
    void dryRunCommandsAreThoseOfTheUpgrade();
    void exitStatus_data();
    void exitStatus();
    void watchServesDevicesPluggedInLater();
    void checkThatCannotBeDoneFails();
    void namesakeWhileWrittenIsNeverUpgraded_data();
    void namesakeWhileWrittenIsNeverUpgraded();
    void namesakeNeverPassesForTheUnitWritten_data();
    void namesakeNeverPassesForTheUnitWritten();
    void watchCorrectsAVerdictWhenTheUnitWrittenComesBack();
    void returnOnAnyPortTakesAMovedDeviceBack();
    void serialThatIsNotUtf8IsRefusedNotHidden();
    void simulatedRunKeepsItsHistoryApart();
    void serviceUnitKeepsItsHistory();
    void historyThatCannotBeWrittenIsNotNamed();
    void unlistedProductKeepsItsCodeAndRevision();
    void reportHoldsWhatWasMadeWhenKilled();
    void fullReportDiskIsAnError();
    void watchKeepsOnlyDevicesInProgress();
    void brokenHistoryCostsTheRunNothing();
    void watchShipsToPostgreSql();

private:
    // Every line is one JSON object of the documented form; counts and exit status agree.
    void checkSchema(const StationRun &run, const QString &mode);
    void seed(int index, const QByteArray &otp, const QByteArray &flash, const QString &serial = QString());

    std::unique_ptr<EmulatedDevice> m_bus;
    QByteArray m_image;
};

void TestStation::init()
{
    m_image = carriedImage();
    QCOMPARE(m_image.size(), 625900);
    m_bus = std::make_unique<EmulatedDevice>();
    QVERIFY(m_bus->isValid());
}

void TestStation::seed(int index, const QByteArray &otp, const QByteArray &flash, const QString &serial)
{
    QVERIFY(m_bus->seedDevice(index, otp, flash, serial.isEmpty() ? EmulatedDevice::defaultSerial(index) : serial));
    // Back soon after its restart.
    QVERIFY(m_bus->setDeviceKnob(index, QStringLiteral("absence_ms"), "300"));
}

void TestStation::checkSchema(const StationRun &run, const QString &mode)
{
    const QList<QJsonObject> &records = run.records();
    QVERIFY(records.size() >= 2);
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject &record = records.at(i);
        QVERIFY2(!record.isEmpty(), qPrintable(run.lines().value(i)));
        QVERIFY2(isUtcTime(record.value("time")), qPrintable(run.lines().value(i)));
        if (i > 0)
            QVERIFY(record.value("time").toString() >= records.at(i - 1).value("time").toString());
    }
    const QJsonObject first = records.first();
    QCOMPARE(first.value("record").toString(), QStringLiteral("run_start"));
    QCOMPARE(first.value("schema").toInt(), 3);
    QVERIFY(!first.value("station_id").toString().isEmpty());
    QVERIFY(!first.value("operator").toString().isEmpty());
    QVERIFY(isSha256(first.value("image_sha256")));
    QVERIFY(first.value("history").isString());
    QCOMPARE(first.value("program").toString(), QStringLiteral("vantoro-fw-upgrade"));
    QVERIFY(!first.value("program_version").toString().isEmpty());
    QCOMPARE(first.value("firmware").toObject().value("product_code").toInt(), 140);
    QCOMPARE(first.value("firmware").toObject().value("revision").toString(), QStringLiteral("2.14.0"));
    QVERIFY(!first.value("firmware").toObject().value("product").toString().isEmpty());
    QCOMPARE(first.value("tool_version").toString(), QStringLiteral("dfu-util 0.11"));
    QCOMPARE(first.value("mode").toString(), mode);
    QVERIFY(first.value("watch").isBool());
    QVERIFY(first.value("jobs").toInt() >= 1);

    const QJsonObject last = records.last();
    QCOMPARE(last.value("record").toString(), QStringLiteral("run_end"));
    QCOMPARE(last.value("mode").toString(), mode);
    QCOMPARE(last.value("exit_status").toInt(), run.exitCode());
    QVERIFY(last.value("seconds").toDouble() >= 0);
    QVERIFY(last.value("interrupted").isBool());

    const QString finalKind = mode == QLatin1String("upgrade") ? QStringLiteral("device") : QStringLiteral("listing");
    QMap<QString, int> counted;
    QSet<QString> devices;
    QMap<QString, QString> verdictOf; // record id -> verdict
    for (int i = 1; i + 1 < records.size(); ++i) {
        const QJsonObject &record = records.at(i);
        const QString kind = record.value("record").toString();
        if (kind == QLatin1String("run_ending")) {
            QVERIFY(record.value("writes_in_progress").toInt() >= 0);
            continue;
        }
        QVERIFY2(kind == QLatin1String("event") || kind == finalKind, qPrintable(kind));
        QVERIFY(record.value("serial").isString());
        QVERIFY(record.value("path").isString());
        if (kind == QLatin1String("event")) {
            const QString event = record.value("event").toString();
            QVERIFY2(events.contains(event), qPrintable(event));
            if (event == QLatin1String("progress")) {
                QVERIFY(QStringList({"erase", "download", "upload"}).contains(record.value("phase").toString()));
                QVERIFY(QList<int>({25, 50, 75, 100}).contains(record.value("percent").toInt()));
            }
            if (event == QLatin1String("identified")) {
                QVERIFY(plans.contains(record.value("plan").toString()));
                QVERIFY(record.value("product_code").isDouble());
                QVERIFY(record.value("revision").isString());
            }
            continue;
        }
        // One final record per device; a record that corrects an earlier one replaces its
        // verdict in the counts.
        const QString device = record.value("serial").toString() + '|' + record.value("path").toString();
        const QString corrects = record.value("corrects").toString();
        if (corrects.isEmpty()) {
            QVERIFY2(!devices.contains(device), qPrintable(device));
            devices.insert(device);
        } else {
            QVERIFY2(verdictOf.contains(corrects), qPrintable(corrects));
            --counted[verdictOf.value(corrects)];
        }
        verdictOf.insert(record.value("record_id").toString(), record.value("verdict").toString());
        QVERIFY(reasons.contains(record.value("reason").toString()));
        QVERIFY(record.value("product").isString());
        QVERIFY(record.value("product_code").isDouble());
        QVERIFY(record.value("detail").isString());
        QVERIFY(record.value("to").isString());
        if (kind == QLatin1String("device")) {
            const QString verdict = record.value("verdict").toString();
            QVERIFY2(verdicts.contains(verdict), qPrintable(verdict));
            const bool good = verdict == QLatin1String("upgraded") || verdict == QLatin1String("up-to-date");
            QCOMPARE(record.value("reason").toString().isEmpty(), good);
            QCOMPARE(record.value("to").toString().isEmpty(), !good);
            QVERIFY(record.value("from").isString());
            QVERIFY(record.value("written").isBool());
            QVERIFY(record.value("seconds").toDouble() >= 0);
            // Who, where and with what (schema 2).
            QVERIFY(!QUuid::fromString(record.value("record_id").toString()).isNull());
            QCOMPARE(record.value("station_id"), first.value("station_id"));
            QCOMPARE(record.value("operator"), first.value("operator"));
            QCOMPARE(record.value("program_version"), first.value("program_version"));
            QCOMPARE(record.value("tool_version"), first.value("tool_version"));
            QCOMPARE(record.value("image_sha256"), first.value("image_sha256"));
            QVERIFY(record.value("readback_sha256").toString().isEmpty() || isSha256(record.value("readback_sha256")));
            if (verdict == QLatin1String("upgraded") || verdict == QLatin1String("up-to-date"))
                QCOMPARE(record.value("readback_sha256"), first.value("image_sha256"));
            const QJsonObject durations = record.value("durations").toObject();
            for (const char *phase : {"waiting", "identify", "write", "restart", "verify"})
                QVERIFY2(durations.value(phase).isDouble(), phase);
            ++counted[verdict];
        } else {
            const QString plan = record.value("plan").toString();
            QVERIFY(plans.contains(plan));
            QCOMPARE(record.value("commands").isArray(), mode == QLatin1String("dry-run"));
            ++counted[plan];
        }
    }
    QCOMPARE(last.value("devices").toInt(), devices.size());
    const QJsonObject counts = last.value("counts").toObject();
    int sum = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        QCOMPARE(it.value().toInt(), counted.value(it.key()));
        sum += it.value().toInt();
    }
    QCOMPARE(sum, devices.size());
}

// Eight devices of mixed kinds on one bus, each ending on its own verdict; the upgraded
// flashes hold the image, the others are as they were (or as their failure left them).
void TestStation::eightMixedDevices()
{
    QVERIFY(m_bus->setDeviceCount(8));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), olderR20());
    seed(3, r20Otp(), m_image);                                            // the carried revision
    seed(4, fwimage::otpBlock(0, product43), imageOf(product43, "3.2.0")); // another product
    seed(5, fwimage::otpBlock(-1, 0), olderR20());                         // blank identity block
    seed(6, r20Otp(), olderR20());                                         // a corrupt write
    QVERIFY(m_bus->setDeviceKnob(6, QStringLiteral("corrupt_write"), "0x12345"));
    seed(7, r20Otp(), olderR20()); // pulled during its write
    QVERIFY(m_bus->setDeviceKnob(7, QStringLiteral("vanish_after"), "100,once"));
    // Back on another port, long after any restart: the station takes a written device back
    // only on its own port (unless told that ports change), so what shows up elsewhere is
    // another device with its serial, and the one written gets no good verdict.
    seed(8, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(8, QStringLiteral("return_path"), "1-9"));
    QVERIFY(m_bus->setDeviceKnob(8, QStringLiteral("absence_ms"), "5000"));

    StationRun run(*m_bus);
    const QString reports = run.scratch(QStringLiteral("reports"));
    const QString historyPath = run.scratch(QStringLiteral("history/verdicts.sqlite"));
    run.start({"--json", "--verbose", "--report", reports, "--history-db", historyPath, "--station-id", "line-7",
               "--operator", "anna", "--lot", "LOT-51", "--work-order", "WO-9"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    QCOMPARE(run.records().first().value("station_id").toString(), QStringLiteral("line-7"));
    QCOMPARE(run.records().first().value("operator").toString(), QStringLiteral("anna"));
    QCOMPARE(run.records().first().value("image_sha256").toString(), sha256Hex(m_image));
    QCOMPARE(run.records().first().value("history").toString(), historyPath);

    const auto expect = [&](int index, const QString &verdict, const QString &reason, const QString &path) {
        const QJsonObject record = run.finalOf(EmulatedDevice::defaultSerial(index));
        QVERIFY2(record.value("verdict").toString() == verdict,
                 QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
        QCOMPARE(record.value("reason").toString(), reason);
        QCOMPARE(record.value("path").toString(), path);
        QCOMPARE(record.value("found_path").toString(), QStringLiteral("1-%1").arg(index));
    };
    expect(1, "upgraded", "", "1-1");
    expect(2, "upgraded", "", "1-2");
    expect(3, "up-to-date", "", "1-3");
    expect(4, "refused", "other-product", "1-4");
    expect(5, "refused", "blank-identity", "1-5");
    expect(6, "failed", "readback-differs", "1-6");
    expect(7, "failed", "write-failed", "1-7");     // the tool gave up: a failed write, whatever the flash holds
    expect(8, "failed", "ambiguous-serial", "1-8"); // its serial elsewhere: not taken for it
    QVERIFY(run.hasEvent(EmulatedDevice::defaultSerial(7), "write_failed"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1)).value("from").toString(), QStringLiteral("2.13.0"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1)).value("to").toString(), QStringLiteral("2.14.0"));

    for (int index : {1, 2, 3, 8}) // the eighth was written, but not checked
        QCOMPARE(m_bus->flashOf(index).left(m_image.size()), m_image);
    QVERIFY(holdsSeed(m_bus->flashOf(4), imageOf(product43, "3.2.0")));
    QVERIFY(holdsSeed(m_bus->flashOf(5), olderR20()));
    QVERIFY(m_bus->flashOf(6).left(m_image.size()) != m_image);

    // Every transfer named its device by port and serial; each write went to the port its
    // serial was listed on, and only the five devices to be upgraded were written.
    const QList<QStringList> runs = run.toolRuns();
    QVERIFY(!runs.isEmpty());
    QStringList written;
    for (const QStringList &tool : runs) {
        if (tool.contains("-V") || tool.contains("-l"))
            continue;
        const QString serial = argumentAfter(tool, "-S");
        const QString path = argumentAfter(tool, "-p");
        QVERIFY2(!serial.isEmpty() && !path.isEmpty(), qPrintable(tool.join(' ')));
        if (tool.contains("-D")) {
            written << serial;
            const int index = serial.right(2).toInt(nullptr, 16) - 0x33;
            QCOMPARE(path, QStringLiteral("1-%1").arg(index));
        }
    }
    written.sort();
    QCOMPARE(written,
             (QStringList{EmulatedDevice::defaultSerial(1), EmulatedDevice::defaultSerial(2),
                          EmulatedDevice::defaultSerial(6), EmulatedDevice::defaultSerial(7),
                          EmulatedDevice::defaultSerial(8)}));

    // The report: the same JSON Lines and one CSV row per device, under their final names only.
    const QStringList files = QDir(reports).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).endsWith(".csv") && files.at(1).endsWith(".jsonl"));
    QFile jsonl(QDir(reports).filePath(files.at(1)));
    QVERIFY(jsonl.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(jsonl.readAll()).split('\n', Qt::SkipEmptyParts), run.lines());
    QFile csv(QDir(reports).filePath(files.at(0)));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 9);
    QCOMPARE(
        rows.first(),
        QStringLiteral("serial,path,product,from,to,verdict,reason,seconds,record_id,time,station_id,"
                       "operator,program_version,tool_version,image_sha256,readback_sha256,found_path,lot,work_order,"
                       "attempt,simulated,corrects"));
    const QStringList eighth = rows.filter(EmulatedDevice::defaultSerial(8));
    QCOMPARE(eighth.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1,1-8,.*,failed,ambiguous-serial,.*,1-8,LOT-51,WO-9,1,false,$")
                                    .arg(EmulatedDevice::defaultSerial(8)))
                 .match(eighth.first())
                 .hasMatch(),
             qPrintable(eighth.first().right(80)));
    QVERIFY(rows.filter(",line-7,anna,").size() == 8);
    QVERIFY(rows.filter(",refused,other-product,").size() == 1);

    // The history: one row per verdict, each the device record's own.
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(historyPath, &error), qPrintable(error));
    const QVector<HistoryRow> kept = store.rows(HistoryFilter(), &error);
    QCOMPARE(kept.size(), 8);
    for (const HistoryRow &row : kept) {
        const QJsonObject record = run.finalOf(row.serial);
        QCOMPARE(row.recordId, record.value("record_id").toString());
        QCOMPARE(row.time, record.value("time").toString());
        QCOMPARE(row.source, QStringLiteral("station"));
        QCOMPARE(row.stationId, QStringLiteral("line-7"));
        QCOMPARE(row.operatorName, QStringLiteral("anna"));
        QCOMPARE(row.verdict, record.value("verdict").toString());
        QCOMPARE(row.reason, record.value("reason").toString());
        QCOMPARE(row.endPath, record.value("path").toString());
        QCOMPARE(row.fromRevision, record.value("from").toString());
        QCOMPARE(row.toRevision, record.value("to").toString());
        QCOMPARE(row.written, record.value("written").toBool());
        QCOMPARE(row.imageSha256, sha256Hex(m_image));
        QCOMPARE(row.readBackSha256, record.value("readback_sha256").toString());
        QCOMPARE(row.lot, QStringLiteral("LOT-51"));
        QCOMPARE(record.value("lot").toString(), QStringLiteral("LOT-51"));
        QCOMPARE(row.workOrder, QStringLiteral("WO-9"));
        // The first attempt of each serial; a refused unit was not tried.
        QCOMPARE(row.attempt, row.verdict == QLatin1String("refused") ? 0 : 1);
        QCOMPARE(record.value("attempt").toInt(), row.attempt);
        QCOMPARE(row.simulated, false);
        QCOMPARE(row.corrects, QString());
    }
    const QVector<HistoryRow> corrupt = [&] {
        HistoryFilter filter;
        filter.serial = EmulatedDevice::defaultSerial(6);
        return store.rows(filter, &error);
    }();
    QCOMPARE(corrupt.size(), 1);
    QVERIFY(isSha256(corrupt.first().readBackSha256));
    QVERIFY(corrupt.first().readBackSha256 != sha256Hex(m_image));

    // The working folder is gone.
    QCOMPARE(QDir(run.workRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

// A history that cannot be used (not a database) is told once, left as it is, and the run's
// verdicts, records and exit status are those of a run without it.
void TestStation::brokenHistoryCostsTheRunNothing()
{
    QVERIFY(m_bus->setDeviceCount(2));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), m_image);
    StationRun run(*m_bus);
    const QString historyPath = run.scratch(QStringLiteral("broken.sqlite"));
    const QByteArray garbage = QByteArray("this is no database\n").repeated(400);
    {
        QFile file(historyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    run.start({"--json", "--history-db", historyPath});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    checkSchema(run, QStringLiteral("upgrade"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1)).value("verdict").toString(), QStringLiteral("upgraded"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(2)).value("verdict").toString(), QStringLiteral("up-to-date"));
    QCOMPARE(run.records().first().value("history").toString(), QString());
    QCOMPARE(run.errors().count(QStringLiteral("History: ")), 1);
    QVERIFY2(run.errors().contains(QStringLiteral("cannot be used")), qPrintable(run.errors()));
    QVERIFY(run.errors().contains(QStringLiteral("this run's verdicts are in its records only")));
    QFile file(historyPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

// A watching station ships each verdict to the line's PostgreSQL (the test's own, made by
// pg_virtualenv) as it is kept; the rows carry the records' ids.
void TestStation::watchShipsToPostgreSql()
{
    if (qEnvironmentVariableIsEmpty("PGHOST") || qEnvironmentVariableIsEmpty("PGPORT"))
        QSKIP("no PostgreSQL server: run under pg_virtualenv (ctest does)");
    QVERIFY(m_bus->setDeviceCount(2));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceAttached(2, false));
    const QString conninfo =
        QStringLiteral("host=%1 port=%2 dbname=%3")
            .arg(qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("line"));
    db.setConnectOptions(conninfo + QStringLiteral(" connect_timeout=10"));
    QVERIFY(db.open());
    QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS fw_upgrade_attempts"));
    const auto shipped = [&db] {
        QSqlQuery query(db);
        QStringList ids;
        if (query.exec(QStringLiteral("SELECT record_id::text FROM fw_upgrade_attempts ORDER BY time"))) {
            while (query.next())
                ids << query.value(0).toString();
        }
        return ids;
    };

    StationRun run(*m_bus);
    run.start({"--json", "--watch", "--history-db", run.scratch(QStringLiteral("h.sqlite")), "--ship-to", conninfo});
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", EmulatedDevice::defaultSerial(1)) >= 0, timeoutMs);
    const QString first = run.finalOf(EmulatedDevice::defaultSerial(1)).value("record_id").toString();
    QTRY_COMPARE_WITH_TIMEOUT(shipped(), QStringList{first}, timeoutMs);
    QVERIFY(m_bus->setDeviceAttached(2, true));
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", EmulatedDevice::defaultSerial(2)) >= 0, timeoutMs);
    const QString second = run.finalOf(EmulatedDevice::defaultSerial(2)).value("record_id").toString();
    QTRY_COMPARE_WITH_TIMEOUT(shipped(), (QStringList{first, second}), timeoutMs);
    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(shipped(), (QStringList{first, second}));
    QVERIFY2(!run.errors().contains(QStringLiteral("History:")), qPrintable(run.errors()));
    db.close();
}

// Two bootloaders that report one serial cannot be told apart: neither is written.
void TestStation::sameSerialTwiceRefused()
{
    const QString shared = QStringLiteral("3574364C30AA");
    QVERIFY(m_bus->setDeviceCount(3));
    seed(1, r20Otp(), olderR20(), shared);
    seed(2, r20Otp(), olderR20(), shared);
    seed(3, r20Otp(), olderR20());

    StationRun run(*m_bus);
    run.start({"--json"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));

    QList<QJsonObject> refused;
    for (const QJsonObject &record : run.recordsOf("device")) {
        if (record.value("serial").toString() == shared)
            refused << record;
    }
    QCOMPARE(refused.size(), 2);
    QSet<QString> paths;
    for (const QJsonObject &record : refused) {
        QCOMPARE(record.value("verdict").toString(), QStringLiteral("refused"));
        QCOMPARE(record.value("reason").toString(), QStringLiteral("ambiguous-serial"));
        QCOMPARE(record.value("written").toBool(), false);
        paths.insert(record.value("path").toString());
    }
    QCOMPARE(paths, (QSet<QString>{"1-1", "1-2"}));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(3)).value("verdict").toString(), QStringLiteral("upgraded"));
    QVERIFY(holdsSeed(m_bus->flashOf(1), olderR20()));
    QVERIFY(holdsSeed(m_bus->flashOf(2), olderR20()));
    QCOMPARE(m_bus->flashOf(3).left(m_image.size()), m_image);
    // The human lines on standard error say so too.
    QVERIFY(run.errors().contains(shared + " 1-1: REFUSED (ambiguous-serial)"));
}

// A device that another program holds is reported busy and not touched; the others go on.
void TestStation::lockedDeviceIsBusyAndUntouched()
{
    QVERIFY(m_bus->setDeviceCount(2));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), olderR20());

    StationRun run(*m_bus);
    DeviceLock otherProgram(EmulatedDevice::defaultSerial(1), run.lockFolder());
    QVERIFY2(otherProgram.tryLock(), qPrintable(otherProgram.errorString()));
    run.start({"--json", "--verbose"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));

    const QJsonObject busy = run.finalOf(EmulatedDevice::defaultSerial(1));
    QCOMPARE(busy.value("verdict").toString(), QStringLiteral("refused"));
    QCOMPARE(busy.value("reason").toString(), QStringLiteral("busy"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(2)).value("verdict").toString(), QStringLiteral("upgraded"));
    QVERIFY(holdsSeed(m_bus->flashOf(1), olderR20()));
    // Not even read: no tool run named it.
    for (const QStringList &tool : run.toolRuns())
        QVERIFY2(!tool.contains(EmulatedDevice::defaultSerial(1)), qPrintable(tool.join(' ')));
}

void TestStation::lockThatCannotBeTakenIsNotBusy_data()
{
    QTest::addColumn<bool>("foreignFile"); // else: a read-only lock folder
    QTest::newRow("read-only lock folder") << false;
    QTest::newRow("another user's 0600 lock file") << true;
}

// A lock that cannot be taken for any reason but another holder is its own reason, which
// says what is wrong and where; the device is not touched.
void TestStation::lockThatCannotBeTakenIsNotBusy()
{
    QFETCH(bool, foreignFile);
    seed(1, r20Otp(), olderR20());
    const QString serial = EmulatedDevice::defaultSerial(1);

    StationRun run(*m_bus);
    const QString folder = run.lockFolder();
    const QByteArray folderName = QFile::encodeName(folder);
    QVERIFY(QDir().mkpath(folder));
    const QString file = DeviceLock::lockFilePath(folder, serial);
    if (foreignFile) {
        if (::geteuid() != 0)
            QSKIP("a lock file of another user can only be made by root");
        QCOMPARE(::chmod(folderName.constData(), 01777), 0);
        QFile lockFile(file);
        QVERIFY(lockFile.open(QIODevice::WriteOnly));
        lockFile.close();
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    } else {
        QCOMPARE(::chmod(folderName.constData(), 01555), 0);
    }
    run.runAsAnyUser();
    run.start({"--json", "--verbose"});
    QVERIFY(run.finish());
    ::chmod(folderName.constData(), 0700);
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    const QJsonObject verdict = run.finalOf(serial);
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("refused"));
    QCOMPARE(verdict.value("reason").toString(), QStringLiteral("lock-failed"));
    QVERIFY2(verdict.value("detail").toString().contains(file), qPrintable(verdict.value("detail").toString()));
    // The log says where too.
    QVERIFY2(run.errors().contains("Cannot lock device " + serial), qPrintable(run.errors()));
    QVERIFY(holdsSeed(m_bus->flashOf(1), olderR20()));
    for (const QStringList &tool : run.toolRuns())
        QVERIFY2(!tool.contains(serial), qPrintable(tool.join(' ')));
}

// Two stations of two logins (each with a runtime folder of its own) share the machine's
// locks: while the first writes, the second finds the devices busy and touches nothing.
void TestStation::stationsOfTwoSessionsShareTheLocks()
{
    // Serials of this run only: the machine's lock folder is shared with whatever else runs.
    const QString prefix =
        QStringLiteral("%1").arg(QCoreApplication::applicationPid() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    const QStringList serials{(prefix + QStringLiteral("00A1")).toUpper(), (prefix + QStringLiteral("00A2")).toUpper()};
    QVERIFY(m_bus->setDeviceCount(2));
    for (int index = 1; index <= 2; ++index) {
        seed(index, r20Otp(), olderR20(), serials.at(index - 1));
        QVERIFY(m_bus->setDeviceKnob(index, QStringLiteral("hang_dnload"), "30"));
    }

    StationRun first(*m_bus);
    first.useMachineLocks();
    first.start({"--json"});
    QTRY_VERIFY_WITH_TIMEOUT(first.hasEvent(serials.at(0), "writing") && first.hasEvent(serials.at(1), "writing"),
                             timeoutMs);

    StationRun second(*m_bus);
    second.useMachineLocks();
    QVERIFY(first.runtimeFolder() != second.runtimeFolder());
    second.start({"--json", "--verbose"});
    QVERIFY(second.finish());
    QCOMPARE(second.exitCode(), 1);
    checkSchema(second, QStringLiteral("upgrade"));
    for (const QString &serial : serials) {
        QCOMPARE(second.finalOf(serial).value("verdict").toString(), QStringLiteral("refused"));
        QCOMPARE(second.finalOf(serial).value("reason").toString(), QStringLiteral("busy"));
    }
    for (const QStringList &tool : second.toolRuns()) {
        for (const QString &serial : serials)
            QVERIFY2(!tool.contains(serial), qPrintable(tool.join(' ')));
    }

    for (int index = 1; index <= 2; ++index)
        QVERIFY(m_bus->removeDeviceKnob(index, QStringLiteral("hang_dnload")));
    QVERIFY(first.finish());
    QCOMPARE(first.exitCode(), 0);
    for (const QString &serial : serials)
        QCOMPARE(first.finalOf(serial).value("verdict").toString(), QStringLiteral("upgraded"));
    // The shared folder is open to every user, its lock files too.
    struct stat info = {};
    QCOMPARE(::stat("/run/lock", &info), 0);
    QCOMPARE(info.st_uid, uid_t(0));
    QCOMPARE(info.st_mode & 07777, mode_t(01777));
    QCOMPARE(::stat(QFile::encodeName(DeviceLock::lockFilePath(QStringLiteral("/run/lock"), serials.at(0))).constData(),
                    &info),
             0);
    QCOMPARE(info.st_mode & 07777, mode_t(0666));
}

// A station killed (SIGKILL) during a write leaves the write to finish: the tool holds the
// device's lock, so a station started meanwhile finds the device busy; once the write is
// done the device restarts and that station judges it afresh: up to date.
void TestStation::killedStationLeavesItsWriteToFinish()
{
    seed(1, r20Otp(), olderR20());
    const QString serial = EmulatedDevice::defaultSerial(1);
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("hang_dnload"), "30"));
    // After its restart it stays away for two listings: a watching station sees it go.
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absence_lists"), "2"));

    StationRun killed(*m_bus);
    killed.start({"--json"});
    QTRY_VERIFY_WITH_TIMEOUT(killed.hasEvent(serial, "writing"), timeoutMs);
    QCOMPARE(::kill(pid_t(killed.pid()), SIGKILL), 0);
    QVERIFY(!killed.finish());

    // Same lock folder as the killed station's.
    StationRun next(*m_bus);
    next.setEnvironment(QStringLiteral("VANTORO_FW_UPGRADE_LOCK_DIR"), killed.lockFolder());
    next.start({"--json", "--watch"});
    QTRY_VERIFY_WITH_TIMEOUT(next.indexOf("device", serial) >= 0, timeoutMs);
    QCOMPARE(next.finalOf(serial).value("verdict").toString(), QStringLiteral("refused"));
    QCOMPARE(next.finalOf(serial).value("reason").toString(), QStringLiteral("busy"));
    QVERIFY(m_bus->flashOf(1).left(m_image.size()) != m_image); // the write hangs half-way

    // The device answers again: the orphaned write runs to its end.
    QVERIFY(m_bus->removeDeviceKnob(1, QStringLiteral("hang_dnload")));
    QTRY_VERIFY_WITH_TIMEOUT(next.recordsOf("device").size() == 2, timeoutMs);
    const QJsonObject judged = next.recordsOf("device").at(1);
    QCOMPARE(judged.value("serial").toString(), serial);
    QCOMPARE(judged.value("verdict").toString(), QStringLiteral("up-to-date"));
    QCOMPARE(judged.value("written").toBool(), false);
    QCOMPARE(m_bus->flashOf(1).left(m_image.size()), m_image);

    QCOMPARE(::kill(pid_t(next.pid()), SIGTERM), 0);
    QVERIFY(next.finish());
    QCOMPARE(next.exitCode(), 1); // the refusal counts
}

void TestStation::interruptDuringWrites_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    // A closed terminal or a dropped ssh connection: as SIGTERM.
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A signal while two devices are being written: the third, still waiting, ends at once; the
// two writes complete and are checked before the program ends; a second signal is ignored.
// The writes hang (knob) until the test has seen all that, so no timing decides anything.
void TestStation::interruptDuringWrites()
{
    QFETCH(int, signal);
    QVERIFY(m_bus->setDeviceCount(3));
    for (int index = 1; index <= 3; ++index)
        seed(index, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("hang_dnload"), "30"));
    QVERIFY(m_bus->setDeviceKnob(2, QStringLiteral("hang_dnload"), "30"));
    const QString first = EmulatedDevice::defaultSerial(1);
    const QString second = EmulatedDevice::defaultSerial(2);
    const QString third = EmulatedDevice::defaultSerial(3);

    StationRun run(*m_bus);
    run.start({"--json", "--jobs", "2"});
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEvent(first, "writing") && run.hasEvent(second, "writing"), timeoutMs);
    QVERIFY(run.hasEvent(third, "waiting"));
    QCOMPARE(::kill(pid_t(run.pid()), signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", third) >= 0, timeoutMs);
    QCOMPARE(run.finalOf(third).value("reason").toString(), QStringLiteral("interrupted"));
    const QJsonObject ending = run.recordsOf("run_ending").value(0);
    QCOMPARE(ending.value("writes_in_progress").toInt(), 2);

    QCOMPARE(::kill(pid_t(run.pid()), signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(run.errors().contains("Signal ignored"), timeoutMs);
    QVERIFY(run.isRunning());
    QCOMPARE(run.indexOf("device", first), -1);
    QCOMPARE(run.indexOf("device", second), -1);

    // The device answers again: the writes go on to their end.
    QVERIFY(m_bus->removeDeviceKnob(1, QStringLiteral("hang_dnload")));
    QVERIFY(m_bus->removeDeviceKnob(2, QStringLiteral("hang_dnload")));
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    for (const QString &serial : {first, second}) {
        QCOMPARE(run.finalOf(serial).value("verdict").toString(), QStringLiteral("upgraded"));
        QVERIFY(run.indexOf("device", serial) > run.indexOf("run_ending"));
    }
    QCOMPARE(m_bus->flashOf(1).left(m_image.size()), m_image);
    QCOMPARE(m_bus->flashOf(2).left(m_image.size()), m_image);
    QVERIFY(holdsSeed(m_bus->flashOf(3), olderR20()));
    QVERIFY(run.records().last().value("interrupted").toBool());
}

void TestStation::listAndDryRunWriteNothing_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("mode");
    QTest::newRow("list") << "--list"
                          << "list";
    QTest::newRow("dry run") << "--dry-run"
                             << "dry-run";
}

// A listing reads each device but writes none: every flash and identity block stays as it
// was, and no write is ever started.
void TestStation::listAndDryRunWriteNothing()
{
    QFETCH(QString, option);
    QFETCH(QString, mode);

    QVERIFY(m_bus->setDeviceCount(4));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), m_image);
    seed(3, fwimage::otpBlock(0, product43), imageOf(product43, "3.2.0"));
    seed(4, fwimage::otpBlock(-1, 0), olderR20());
    const QList<QByteArray> flashes{olderR20(), m_image, imageOf(product43, "3.2.0"), olderR20()};
    const QList<QByteArray> otps{r20Otp(), r20Otp(), fwimage::otpBlock(0, product43), fwimage::otpBlock(-1, 0)};

    StationRun run(*m_bus);
    run.start({option, "--json", "--verbose"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    checkSchema(run, mode);

    const auto plan = [&](int index) {
        const QJsonObject listing = run.finalOf(EmulatedDevice::defaultSerial(index), "listing");
        return listing.value("plan").toString() + '/' + listing.value("reason").toString();
    };
    QCOMPARE(plan(1), QStringLiteral("upgrade/"));
    QCOMPARE(plan(2), QStringLiteral("verify/"));
    QCOMPARE(plan(3), QStringLiteral("none/other-product"));
    QCOMPARE(plan(4), QStringLiteral("none/blank-identity"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1), "listing").value("revision").toString(),
             QStringLiteral("2.13.0"));

    // One line per device, saying what would be done: no steps.
    QCOMPARE(run.recordsOf("event").size(), 0);
    const QStringList human = run.errors().split('\n');
    for (int index = 1; index <= 4; ++index) {
        const QString serial = EmulatedDevice::defaultSerial(index);
        QCOMPARE(human.filter(QRegularExpression(QStringLiteral("^%1 1-%2: ").arg(serial).arg(index))).size(), 1);
    }
    for (int index = 1; index <= 4; ++index) {
        QVERIFY(holdsSeed(m_bus->flashOf(index), flashes.at(index - 1)));
        QVERIFY(holdsSeed(m_bus->otpOf(index), otps.at(index - 1)));
    }
    for (const QStringList &tool : run.toolRuns())
        QVERIFY2(!tool.contains("-D"), qPrintable(tool.join(' ')));
    QCOMPARE(QDir(run.workRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The dry run's command lines are exactly those an upgrade of the same device runs.
void TestStation::dryRunCommandsAreThoseOfTheUpgrade()
{
    seed(1, r20Otp(), olderR20());
    // The working folder's name differs from run to run.
    const auto normalised = [](QStringList line, const QString &workRoot) {
        static const QRegularExpression folder(QStringLiteral("/upgrade_[A-Za-z0-9]+"));
        for (QString &word : line) {
            word.replace(workRoot, QStringLiteral("<tmp>"));
            word.replace(folder, QStringLiteral("/upgrade_X"));
        }
        return line;
    };

    StationRun dry(*m_bus);
    dry.start({"--dry-run", "--json"});
    QVERIFY(dry.finish());
    QCOMPARE(dry.exitCode(), 0);
    QList<QStringList> planned;
    for (const QJsonValue &command :
         dry.finalOf(EmulatedDevice::defaultSerial(1), "listing").value("commands").toArray()) {
        QStringList line;
        for (const QJsonValue &word : command.toArray())
            line << word.toString();
        planned << normalised(line, dry.workRoot());
    }
    QCOMPARE(planned.size(), 8); // identify, identify again, write; after the restart identify, read back

    StationRun upgrade(*m_bus);
    upgrade.start({"--json", "--verbose"});
    QVERIFY(upgrade.finish());
    QCOMPARE(upgrade.exitCode(), 0);
    QList<QStringList> ran;
    for (const QStringList &tool : upgrade.toolRuns()) {
        if (!tool.contains("-V") && !tool.contains("-l"))
            ran << normalised(tool, upgrade.workRoot());
    }
    QCOMPARE(ran, planned);
}

void TestStation::exitStatus_data()
{
    QTest::addColumn<int>("devices"); // 0: an empty bus
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    QTest::newRow("every device up to date: 0") << 2 << QStringList{"--json"} << 0;
    QTest::newRow("no device attached: 2") << 0 << QStringList{"--json"} << 2;
    QTest::newRow("no device, listing: 2") << 0 << QStringList{"--list", "--json"} << 2;
    QTest::newRow("usage error: 64") << 1 << QStringList{"--jobs", "0"} << 64;
    QTest::newRow("unknown option: 64") << 1 << QStringList{"--frobnicate"} << 64;
}

void TestStation::exitStatus()
{
    QFETCH(int, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);

    if (devices == 0) {
        QVERIFY(m_bus->setKnob(QStringLiteral("no_device"), "1"));
    } else {
        QVERIFY(m_bus->setDeviceCount(devices));
        for (int index = 1; index <= devices; ++index)
            seed(index, r20Otp(), m_image);
    }
    StationRun run(*m_bus);
    run.start(arguments);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), status);
    if (status == 64) {
        QVERIFY(run.records().isEmpty());
        QVERIFY(run.errors().contains("usage: vantoro-fw-upgrade --station"));
        return;
    }
    checkSchema(run, arguments.contains("--list") ? QStringLiteral("list") : QStringLiteral("upgrade"));
    QCOMPARE(run.records().last().value("devices").toInt(), devices);
}

// With --watch the station serves devices plugged in later, once each, until a signal.
void TestStation::watchServesDevicesPluggedInLater()
{
    QVERIFY(m_bus->setDeviceCount(2));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceAttached(2, false));
    const QString first = EmulatedDevice::defaultSerial(1);
    const QString second = EmulatedDevice::defaultSerial(2);

    StationRun run(*m_bus);
    run.start({"--json", "--watch"});
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", first) >= 0, timeoutMs);
    QCOMPARE(run.finalOf(first).value("verdict").toString(), QStringLiteral("upgraded"));
    QVERIFY(run.isRunning());

    QVERIFY(m_bus->setDeviceAttached(2, true));
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", second) >= 0, timeoutMs);
    QCOMPARE(run.finalOf(second).value("verdict").toString(), QStringLiteral("upgraded"));
    // The first device, still attached, is not served again.
    QCOMPARE(run.recordsOf("device").size(), 2);

    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    checkSchema(run, QStringLiteral("upgrade"));
    QCOMPARE(run.recordsOf("run_ending").value(0).value("writes_in_progress").toInt(), 0);
    QVERIFY(run.records().last().value("interrupted").toBool());
    QCOMPARE(m_bus->flashOf(2).left(m_image.size()), m_image);
}

// A read-back that cannot be done (no room for it) is read again, and failing again the
// device fails with that reason: the firmware is not called bad, nothing is written again.
// The simulator (-s) plays the device: its scenario fails every read-back for lack of room.
void TestStation::checkThatCannotBeDoneFails()
{
    StationRun run(*m_bus);
    run.setEnvironment(QStringLiteral("DFU_SIM_SCENARIO"), QStringLiteral("readback-no-room"));
    run.setEnvironment(QStringLiteral("DFU_SIM_STATE_DIR"), run.scratch(QStringLiteral("simulator")));
    run.setEnvironment(QStringLiteral("DFU_SIM_ABSENT_MS"), QStringLiteral("300"));
    run.start({"-s", "--json", "--verbose"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    const QJsonObject verdict = run.finalOf(QStringLiteral("3574364C3034"));
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("failed"));
    QCOMPARE(verdict.value("reason").toString(), QStringLiteral("check-failed"));
    QVERIFY2(verdict.value("detail").toString().contains("no room"), qPrintable(verdict.value("detail").toString()));
    QVERIFY(verdict.value("written").toBool());
    int writes = 0;
    int readBacks = 0;
    for (const QStringList &tool : run.toolRuns()) {
        writes += tool.contains("-D") ? 1 : 0;
        readBacks += tool.filter("uploaded_FW.bin").isEmpty() ? 0 : 1;
        if (tool.contains("-D") || !tool.filter("uploaded_").isEmpty())
            QCOMPARE(argumentAfter(tool, "-p"), QStringLiteral("1-1"));
    }
    QCOMPARE(writes, 1);
    QCOMPARE(readBacks, 2);
}

void TestStation::namesakeWhileWrittenIsNeverUpgraded_data()
{
    QTest::addColumn<QString>("plugAfter"); // the event of the first device after which the namesake comes
    QTest::newRow("during the write") << "writing";
    QTest::newRow("during the restart") << "written";
}

// A second bootloader with the same serial is plugged in while the first is written or
// restarts (a --watch station's normal case: the next device goes in while the last is
// written). The written device can no longer be told apart from it: it fails as
// ambiguous-serial, never upgraded, and the namesake is not touched. The namesake never sends
// anything back, so however the listings fall, the only way to a verdict is to see both.
void TestStation::namesakeWhileWrittenIsNeverUpgraded()
{
    QFETCH(QString, plugAfter);
    QVERIFY(m_bus->setDeviceCount(2));
    const QString serial = EmulatedDevice::defaultSerial(1);
    seed(1, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("corrupt_write"), "0x12345"));
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absence_ms"), "2000"));
    if (plugAfter == QLatin1String("writing"))
        QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("hang_dnload"), "30"));
    seed(2, r20Otp(), m_image, serial);
    QVERIFY(m_bus->setDeviceKnob(2, QStringLiteral("hang_upload"), "1"));
    QVERIFY(m_bus->setDeviceAttached(2, false));

    StationRun run(*m_bus);
    run.start({"--json", "--verbose"});
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEvent(serial, plugAfter), timeoutMs);
    QVERIFY(m_bus->setDeviceAttached(2, true));
    if (plugAfter == QLatin1String("writing"))
        QVERIFY(m_bus->removeDeviceKnob(1, QStringLiteral("hang_dnload")));
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    QCOMPARE(run.recordsOf("device").size(), 1);
    const QJsonObject verdict = run.finalOf(serial);
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("failed"));
    QCOMPARE(verdict.value("reason").toString(), QStringLiteral("ambiguous-serial"));
    QCOMPARE(verdict.value("found_path").toString(), QStringLiteral("1-1"));
    QVERIFY(verdict.value("written").toBool());
    QVERIFY(!run.hasEvent(serial, "verifying"));
    // Only listings ever reached the namesake's port.
    for (const QStringList &tool : run.toolRuns())
        QVERIFY2(argumentAfter(tool, "-p") != QLatin1String("1-2"), qPrintable(tool.join(' ')));
    QVERIFY(holdsSeed(m_bus->flashOf(2), m_image));
}

void TestStation::namesakeNeverPassesForTheUnitWritten_data()
{
    QTest::addColumn<int>("plugAfterMs");   // after the unit's "written", the namesake is plugged in
    QTest::addColumn<QString>("awayMs");    // how long the unit written is away after its restart
    QTest::addColumn<bool>("pulled");       // the unit written is pulled right after "written"
    QTest::addColumn<QString>("port");      // where the namesake is plugged in
    QTest::addColumn<bool>("sameIdentity"); // the namesake's identity block is the unit's own (a clone)

    // The unit written (an older R20 whose write goes wrong) restarts on 1-1; the namesake
    // holds the carried image, so a read-back of it would match.
    QTest::newRow("another port at 1.1 s, away 2 s") << 1100 << "2000" << false << "1-2" << true;
    QTest::newRow("another port at 1.5 s, away 3 s") << 1500 << "3000" << false << "1-2" << true;
    QTest::newRow("another port at 1.8 s, away 6 s") << 1800 << "6000" << false << "1-2" << true;
    QTest::newRow("pulled after written, another port at 1.1 s") << 1100 << "2000" << true << "1-2" << true;
    QTest::newRow("pulled after written, its own port") << 300 << "2000" << true << "1-1" << false;
}

// However a bootloader with the serial of the unit written turns up while that unit restarts
// (elsewhere, or on its own port with another identity block), it is never taken for it: the
// verdict is ambiguous-serial, never upgraded, and the namesake is not written.
void TestStation::namesakeNeverPassesForTheUnitWritten()
{
    QFETCH(int, plugAfterMs);
    QFETCH(QString, awayMs);
    QFETCH(bool, pulled);
    QFETCH(QString, port);
    QFETCH(bool, sameIdentity);
    QVERIFY(m_bus->setDeviceCount(2));
    const QString serial = EmulatedDevice::defaultSerial(1);
    seed(1, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("corrupt_write"), "0x1000"));
    // Away until the test brings it back: the namesake always comes first, however slow the
    // machine.
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absence_lists"), "1000000"));
    seed(2, sameIdentity ? r20Otp() : fwimage::otpBlock(0, product140, QByteArray(8, '\x5a')), m_image, serial);
    QVERIFY(m_bus->setDeviceKnob(2, QStringLiteral("usb_path"), port.toLatin1()));
    QVERIFY(m_bus->setDeviceAttached(2, false));

    StationRun run(*m_bus);
    run.start({"--json", "--verbose"});
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEvent(serial, "written"), timeoutMs);
    if (pulled)
        QVERIFY(m_bus->setDeviceAttached(1, false));
    QTest::qWait(plugAfterMs);
    QVERIFY(m_bus->setDeviceAttached(2, true));
    if (!pulled) {
        QTest::qWait(awayMs.toInt() - plugAfterMs);
        QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absent_lists"), "0")); // back at the next listing
    }
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    const QJsonObject verdict = run.finalOf(serial);
    QVERIFY2(verdict.value("verdict").toString() == QLatin1String("failed")
                 && verdict.value("reason").toString() == QLatin1String("ambiguous-serial"),
             QJsonDocument(verdict).toJson(QJsonDocument::Compact).constData());
    for (const QJsonObject &record : run.recordsOf("device"))
        QVERIFY(record.value("verdict").toString() != QLatin1String("upgraded"));
    // One write, the unit's; the namesake was never written.
    int writes = 0;
    for (const QStringList &tool : run.toolRuns())
        writes += tool.contains("-D") ? 1 : 0;
    QCOMPARE(writes, 1);
    QVERIFY(holdsSeed(m_bus->flashOf(2), m_image));
    QVERIFY(m_bus->flashOf(1).left(m_image.size()) != m_image);
}

// In --watch, a clone of the unit written takes its place on its own port while it is away
// and is checked good; when the unit written turns up again on another port after that
// verdict, a record follows that corrects it (it names the record it corrects; the first is
// left as it was), in the report and the history, and the run's status is a failure.
void TestStation::watchCorrectsAVerdictWhenTheUnitWrittenComesBack()
{
    QVERIFY(m_bus->setDeviceCount(2));
    const QString serial = EmulatedDevice::defaultSerial(1);
    seed(1, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("corrupt_write"), "0x1000"));
    // Away after its write until the test brings it back.
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absence_lists"), "1000000"));
    seed(2, r20Otp(), m_image, serial);
    QVERIFY(m_bus->setDeviceKnob(2, QStringLiteral("usb_path"), "1-1"));
    QVERIFY(m_bus->setDeviceAttached(2, false));

    StationRun run(*m_bus);
    const QString reports = run.scratch(QStringLiteral("reports"));
    const QString historyPath = run.scratch(QStringLiteral("history.sqlite"));
    run.start({"--json", "--watch", "--report", reports, "--history-db", historyPath});
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEvent(serial, "written"), timeoutMs);
    QVERIFY(m_bus->setDeviceAttached(1, false));
    QVERIFY(m_bus->setDeviceAttached(2, true));
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", serial) >= 0, timeoutMs);
    const QJsonObject first = run.finalOf(serial);
    QCOMPARE(first.value("verdict").toString(), QStringLiteral("upgraded")); // the clone, as it must seem

    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("usb_path"), "1-2"));
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absent_lists"), "0"));
    QVERIFY(m_bus->setDeviceAttached(1, true));
    QTRY_VERIFY_WITH_TIMEOUT(run.recordsOf("device").size() == 2, timeoutMs);
    const QJsonObject correction = run.recordsOf("device").at(1);
    QCOMPARE(correction.value("serial").toString(), serial);
    QCOMPARE(correction.value("verdict").toString(), QStringLiteral("failed"));
    QCOMPARE(correction.value("reason").toString(), QStringLiteral("ambiguous-serial"));
    QCOMPARE(correction.value("corrects").toString(), first.value("record_id").toString());
    QVERIFY(correction.value("record_id").toString() != first.value("record_id").toString());
    QVERIFY(correction.value("detail").toString().contains(first.value("record_id").toString()));
    QVERIFY(run.errors().contains(QStringLiteral("FAILED (ambiguous-serial): corrects record")));

    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    const QJsonObject end = run.records().last();
    QCOMPARE(end.value("corrections").toInt(), 1);
    QCOMPARE(end.value("counts").toObject().value("upgraded").toInt(), 0);
    QCOMPARE(end.value("counts").toObject().value("failed").toInt(), 1);

    HistoryStore store;
    QString error;
    QVERIFY2(store.open(historyPath, &error), qPrintable(error));
    const QVector<HistoryRow> kept = store.rows(HistoryFilter(), &error);
    QCOMPARE(kept.size(), 2);
    QStringList verdicts;
    for (const HistoryRow &row : kept)
        verdicts << row.verdict + '/' + row.reason;
    verdicts.sort();
    QCOMPARE(verdicts, (QStringList{"failed/ambiguous-serial", "upgraded/"}));
    // Nothing was written to the unit that came back, and the report holds both records.
    QVERIFY(m_bus->flashOf(1).left(m_image.size()) != m_image);
    const QStringList files = QDir(reports).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    QCOMPARE(files.size(), 1);
}

// Where the line engineer says ports change on re-enumeration, a device back on another port
// after its restart is taken back and checked there.
void TestStation::returnOnAnyPortTakesAMovedDeviceBack()
{
    QVERIFY(m_bus->setDeviceCount(1));
    const QString serial = EmulatedDevice::defaultSerial(1);
    seed(1, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("return_path"), "1-9"));
    QVERIFY(m_bus->setDeviceKnob(1, QStringLiteral("absence_ms"), "3000"));

    StationRun run(*m_bus);
    run.start({"--json", "--return-on-any-port"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    const QJsonObject verdict = run.finalOf(serial);
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("upgraded"));
    QCOMPARE(verdict.value("path").toString(), QStringLiteral("1-9"));
    QCOMPARE(verdict.value("found_path").toString(), QStringLiteral("1-1"));
    QCOMPARE(m_bus->flashOf(1).left(m_image.size()), m_image);
}

// A bootloader whose serial holds a byte that is not UTF-8 is no less a device on the bus:
// it is refused as unusable-serial, its bytes shown escaped, and counted; the others are
// served as usual.
void TestStation::serialThatIsNotUtf8IsRefusedNotHidden()
{
    QVERIFY(m_bus->setDeviceCount(3));
    seed(1, r20Otp(), olderR20());
    seed(2, r20Otp(), m_image);
    seed(3, r20Otp(), olderR20(), QString::fromLatin1("AB\xff"));

    StationRun run(*m_bus);
    run.start({"--json"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    QCOMPARE(run.records().last().value("devices").toInt(), 3);
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1)).value("verdict").toString(), QStringLiteral("upgraded"));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(2)).value("verdict").toString(), QStringLiteral("up-to-date"));
    const QJsonObject refused = run.finalOf(QStringLiteral("AB\\xff"));
    QCOMPARE(refused.value("verdict").toString(), QStringLiteral("refused"));
    QCOMPARE(refused.value("reason").toString(), QStringLiteral("unusable-serial"));
    QCOMPARE(refused.value("found_path").toString(), QStringLiteral("1-3"));
    QVERIFY(run.errors().contains(QStringLiteral("AB\\xff 1-3: REFUSED (unusable-serial)")));
    QVERIFY(holdsSeed(m_bus->flashOf(3), olderR20()));
}

// The simulator's verdicts never mix with the real ones: by default they are kept in a file
// of their own beside the real history (which is not even made), their run says it was
// simulated, and they cannot be shipped.
void TestStation::simulatedRunKeepsItsHistoryApart()
{
    StationRun run(*m_bus);
    const QString data = run.scratch(QStringLiteral("data"));
    run.setEnvironment(QStringLiteral("XDG_DATA_HOME"), data);
    run.setEnvironment(QStringLiteral("DFU_SIM_SCENARIO"), QStringLiteral("station"));
    run.start({"--json", "-s"});
    QVERIFY(run.finish());
    QVERIFY(!run.records().isEmpty());
    const QJsonObject start = run.records().first();
    QVERIFY(start.value("simulated").toBool());
    const QString simulatedHistory = data + QStringLiteral("/vantoro-fw-upgrade/history-simulated.sqlite");
    QCOMPARE(start.value("history").toString(), simulatedHistory);
    QVERIFY(QFileInfo::exists(simulatedHistory));
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/vantoro-fw-upgrade/history.sqlite")));
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(simulatedHistory, &error), qPrintable(error));
    const QVector<HistoryRow> rows = store.rows(HistoryFilter(), &error);
    QCOMPARE(rows.size(), run.recordsOf("device").size());
    for (const HistoryRow &row : rows)
        QVERIFY(row.simulated);
    for (const QJsonObject &record : run.recordsOf("device"))
        QVERIFY(record.value("simulated").toBool());

    StationRun shipping(*m_bus);
    shipping.start({"-s", "--watch", "--ship-to", "service=line"});
    QVERIFY(shipping.finish());
    QCOMPARE(shipping.exitCode(), 64);
    QVERIFY2(shipping.errors().contains(QStringLiteral("never shipped")), qPrintable(shipping.errors()));
}

// The example service unit's command line, run as a system user without a home (nobody's is
// /nonexistent), keeps its verdicts in the history under the unit's state folder.
void TestStation::serviceUnitKeepsItsHistory()
{
    if (::geteuid() != 0)
        QSKIP("running the unit's command line as a system user needs root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed");
    QFile unit(QStringLiteral(SERVICE_UNIT_PATH));
    QVERIFY(unit.open(QIODevice::ReadOnly | QIODevice::Text));
    QString execStart;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split('\n')) {
        if (line.startsWith(QLatin1String("ExecStart=")))
            execStart = line.mid(10).trimmed();
    }
    QStringList arguments = execStart.split(' ', Qt::SkipEmptyParts);
    QCOMPARE(arguments.value(0), QStringLiteral("/usr/bin/vantoro-fw-upgrade"));
    QCOMPARE(arguments.value(1), QStringLiteral("--station"));
    arguments = arguments.mid(2);

    QVERIFY(m_bus->setDeviceCount(1));
    seed(1, r20Otp(), olderR20());
    StationRun run(*m_bus);
    // The unit's state folder, made by systemd for its user; here one the user may write.
    const QString state = run.scratch(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(state));
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("/var/lib/vantoro-fw-upgrade"), state);
    const QString history = state + QStringLiteral("/history.sqlite");
    QVERIFY(arguments.contains(history));
    // Everything the run touches is open to the system user.
    for (const QString &folder : {m_bus->path(), run.scratch(QString()), run.workRoot(), run.runtimeFolder(), state})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    QDirIterator files(m_bus->path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext())
        QFile::setPermissions(files.next(), QFileDevice::Permissions(0x7777));
    run.setEnvironment(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    run.setEnvironment(QStringLiteral("XDG_DATA_HOME"), QString());
    run.startThrough(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"},
                     arguments + QStringList{"--json"});
    QTRY_VERIFY2_WITH_TIMEOUT(run.indexOf("device") >= 0, qPrintable(run.errors()), timeoutMs);
    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(!run.errors().contains(QStringLiteral("History:")), qPrintable(run.errors()));
    QCOMPARE(run.records().first().value("history").toString(), history);
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(history, &error), qPrintable(error));
    QCOMPARE(store.rows(HistoryFilter(), &error).size(), 1);
}

// A history the station may read but not write (another user's file) is no history of the
// run: the first record names none, the operator is told once, and the verdicts are in the
// records.
void TestStation::historyThatCannotBeWrittenIsNotNamed()
{
    QVERIFY(m_bus->setDeviceCount(1));
    seed(1, r20Otp(), m_image);
    StationRun made(*m_bus);
    const QString history = made.scratch(QStringLiteral("history.sqlite"));
    made.start({"--json", "--history-db", history});
    QVERIFY(made.finish());
    QCOMPARE(made.records().first().value("history").toString(), history);
    QVERIFY(QFile::setPermissions(history, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    StationRun run(*m_bus);
    run.runAsAnyUser();
    run.start({"--json", "--history-db", history});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.records().first().value("history").toString(), QString());
    QCOMPARE(run.errors().count(QStringLiteral("History: ")), 1);
    QVERIFY2(run.errors().contains(QStringLiteral("this run's verdicts are in its records only")),
             qPrintable(run.errors()));
    QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(1)).value("verdict").toString(), QStringLiteral("up-to-date"));
}

// A product the catalogue does not list is refused, and its record keeps what was read of it:
// its own code and the revision of its firmware header, no made-up model name.
void TestStation::unlistedProductKeepsItsCodeAndRevision()
{
    QVERIFY(m_bus->setDeviceCount(1));
    const quint32 unlisted = 0xFFFFFF63u; // code 99
    seed(1, fwimage::otpBlock(0, unlisted), imageOf(unlisted, "5.1.0"));
    StationRun run(*m_bus);
    run.start({"--json"});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 1);
    checkSchema(run, QStringLiteral("upgrade"));
    const QJsonObject verdict = run.finalOf(EmulatedDevice::defaultSerial(1));
    QCOMPARE(verdict.value("verdict").toString(), QStringLiteral("refused"));
    QCOMPARE(verdict.value("reason").toString(), QStringLiteral("unidentified"));
    QCOMPARE(verdict.value("product_code").toInt(), 99);
    QCOMPARE(verdict.value("product").toString(), QString());
    QCOMPARE(verdict.value("from").toString(), QStringLiteral("5.1.0"));
    QVERIFY(holdsSeed(m_bus->flashOf(1), imageOf(unlisted, "5.1.0")));
}

// A station killed outright (power, the OOM killer) leaves a report under its final name with
// every record it had made; the missing run_end tells a reader that the run was cut.
void TestStation::reportHoldsWhatWasMadeWhenKilled()
{
    QVERIFY(m_bus->setDeviceCount(2));
    seed(1, r20Otp(), m_image); // up to date
    seed(2, r20Otp(), olderR20());
    QVERIFY(m_bus->setDeviceKnob(2, QStringLiteral("hang_dnload"), "30"));
    const QString first = EmulatedDevice::defaultSerial(1);
    const QString second = EmulatedDevice::defaultSerial(2);

    StationRun run(*m_bus);
    const QString reports = run.scratch(QStringLiteral("reports"));
    run.start({"--json", "--report", reports});
    QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", first) >= 0 && run.hasEvent(second, "writing"), timeoutMs);
    run.kill();
    QVERIFY(!run.finish()); // killed
    QVERIFY(m_bus->removeDeviceKnob(2, QStringLiteral("hang_dnload")));

    const QStringList jsonFiles = QDir(reports).entryList({"station-*.jsonl"}, QDir::Files);
    QCOMPARE(jsonFiles.size(), 1);
    QFile json(QDir(reports).filePath(jsonFiles.first()));
    QVERIFY(json.open(QIODevice::ReadOnly));
    QStringList kinds;
    QJsonObject firstVerdict;
    for (const QByteArray &line : json.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QVERIFY2(!record.isEmpty(), line.constData());
        kinds << record.value("record").toString();
        if (record.value("record").toString() == QLatin1String("device"))
            firstVerdict = record;
    }
    QCOMPARE(kinds.first(), QStringLiteral("run_start"));
    QVERIFY(!kinds.contains("run_end"));
    QCOMPARE(kinds.count("device"), 1);
    QCOMPARE(firstVerdict.value("serial").toString(), first);
    QCOMPARE(firstVerdict.value("verdict").toString(), QStringLiteral("up-to-date"));
    const QStringList csvFiles = QDir(reports).entryList({"station-*.csv"}, QDir::Files);
    QCOMPARE(csvFiles.size(), 1);
    QFile csv(QDir(reports).filePath(csvFiles.first()));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows.size(), 3); // the header, the verdict, and nothing after the last line end
    QVERIFY(rows.at(1).startsWith(first.toUtf8() + ",1-1,"));
}

// A report folder on a disk that fills up: the devices are still served, the failure is
// told at once on standard error, the exit status says the report is not whole, and no
// "Report:" line names a file that is not.
void TestStation::fullReportDiskIsAnError()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-m", "true"});
    if (!probe.waitForFinished(timeoutMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("no private mount namespace here (unshare -m needs root or user namespaces): no small disk to fill");

    constexpr int devices = 3;
    QVERIFY(m_bus->setDeviceCount(devices));
    for (int index = 1; index <= devices; ++index)
        seed(index, r20Otp(), olderR20());
    StationRun run(*m_bus);
    const QString reports = run.scratch(QStringLiteral("reports"));
    QVERIFY(QDir().mkpath(reports));
    // A disk of two pages for the reports only: the records of three upgrades outgrow it.
    run.startThrough(QStringLiteral("unshare"),
                     {"-m", "sh", "-c", "mount -t tmpfs -o size=8k tmpfs \"$0\" && exec \"$@\"", reports},
                     {"--json", "--verbose", "--report", reports});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 74);
    for (int index = 1; index <= devices; ++index)
        QCOMPARE(run.finalOf(EmulatedDevice::defaultSerial(index)).value("verdict").toString(),
                 QStringLiteral("upgraded"));
    QVERIFY2(run.errors().contains("the report is incomplete from here on"), qPrintable(run.errors().right(2000)));
    QVERIFY2(run.errors().contains("No space left on device"), qPrintable(run.errors().right(2000)));
    QVERIFY(!run.errors().contains("Report: "));
    QCOMPARE(run.records().last().value("exit_status").toInt(), 74);
}

// A --watch station serving device after device keeps on disk only the devices in
// progress: each device's reads go when it has its verdict.
void TestStation::watchKeepsOnlyDevicesInProgress()
{
    constexpr int devices = 4;
    QVERIFY(m_bus->setDeviceCount(devices));
    for (int index = 1; index <= devices; ++index) {
        seed(index, r20Otp(), index % 2 ? olderR20() : m_image);
        if (index > 1)
            QVERIFY(m_bus->setDeviceAttached(index, false));
    }
    StationRun run(*m_bus);
    run.start({"--json", "--watch"});
    const auto deviceFolders = [&run] {
        QStringList found;
        QDirIterator it(run.workRoot(), {"dev-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    for (int index = 1; index <= devices; ++index) {
        QVERIFY(m_bus->setDeviceAttached(index, true));
        QTRY_VERIFY_WITH_TIMEOUT(run.indexOf("device", EmulatedDevice::defaultSerial(index)) >= 0, timeoutMs);
        // Its reads are gone once it has its verdict; nothing else is in progress.
        QTRY_COMPARE_WITH_TIMEOUT(deviceFolders(), QStringList(), timeoutMs);
    }
    QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.recordsOf("device").size(), devices);
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
