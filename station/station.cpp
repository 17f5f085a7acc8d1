/*
 * Turns listings of the USB bus into one pipeline per device, and every verdict into records for
 * the report and the history. Each listing comes through a queued signal to the station, which
 * refuses, corrects or queues what it finds and then starts waiting pipelines while places are
 * free. Pipeline verdicts and the station's own refusals take the same path: completed, written,
 * counted, and remembered by serial so that later listings can be judged against them. The run
 * starts with a run_start record and closes with run_end, once no pipeline is left in the list and
 * either watching is off or an end was asked for. Calls back into the station can nest, so flags
 * are set before the work they guard.
 */
#include "station.h"

#include "device/busscanner.h"
#include "device/dfuutil.h"
#include "device/hotplugsource.h"
#include "history/historyrow.h"
#include "station/stationhistory.h"
#include "station/stationoutput.h"

#include <QDebug>
#include <QDir>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

Station::Station(const DfuUtil &tool, const StationRunInfo &info, const StationSettings &settings,
                 StationOutput &output, QObject *parent)
    : QObject(parent)
    , m_tool(tool)
    , m_info(info)
    , m_settings(settings)
    , m_output(output)
{ }

// Pipelines hold a reference to the scanner, so they are deleted before it. The scanner has no
// parent and would leak without its own delete.
Station::~Station()
{
    // Normally empty: the run ends only once every worker has ended.
    qDeleteAll(m_pipelines);
    delete m_scanner;
}

// The upgrade case leaves the switch, so any value outside the two named modes also reads as
// "upgrade". run_start and run_end both take their mode from here.
QString Station::modeName() const
{
    switch (m_settings.mode) {
    case StationSettings::Mode::list:
        return QStringLiteral("list");
    case StationSettings::Mode::dryRun:
        return QStringLiteral("dry-run");
    case StationSettings::Mode::upgrade:
        break;
    }
    return QStringLiteral("upgrade");
}

// Called once, after the optional history and hotplug source are set. The run_start record goes
// out before the scanner is started, so no device record can come ahead of it.
void Station::start()
{
    m_runClock.start();
    QJsonObject firmware;
    firmware.insert(QStringLiteral("product"), m_info.product);
    firmware.insert(QStringLiteral("product_code"), m_info.productCode);
    firmware.insert(QStringLiteral("revision"), m_info.revision);
    StationRecord record(QStringLiteral("run_start"));
    record.set(QStringLiteral("time"), stationTimeNow())
        .set(QStringLiteral("schema"), stationSchemaVersion)
        .set(QStringLiteral("program"), m_info.program)
        .set(QStringLiteral("program_version"), m_info.programVersion)
        .set(QStringLiteral("firmware"), firmware)
        .set(QStringLiteral("tool_version"), m_info.toolVersion)
        .set(QStringLiteral("station_id"), m_info.stationId)
        .set(QStringLiteral("operator"), m_info.operatorName)
        .set(QStringLiteral("image_sha256"), m_info.imageSha256)
        .set(QStringLiteral("history"), m_info.historyPath)
        .set(QStringLiteral("mode"), modeName())
        .set(QStringLiteral("watch"), m_settings.watch)
        .set(QStringLiteral("jobs"), m_settings.jobs)
        .set(QStringLiteral("simulated"), m_info.simulated);
    m_output.write(record);

    // One look at the bus for the station and every device's worker.
    m_scanner = new BusScanner(m_tool, m_settings.scanPeriodMs);
    m_scanner->setFastPeriod(int(m_settings.pipeline.returnPollMs));
    // Queued, so a listing is handled from the station's event loop and not inside the scanner's
    // emit. One may therefore still arrive after the run has finished; onScanned drops it.
    connect(m_scanner, &BusScanner::sig_Scanned, this, &Station::onScanned, Qt::QueuedConnection);
    // Told of every change by the system's device manager, the periodic listing is only a
    // safety net.
    if (m_hotplug)
        followHotplug(*m_scanner, *m_hotplug, m_settings.safetyNetPeriodMs);
    else if (m_settings.systemHotplug)
        followSystemHotplug(*m_scanner, m_settings.safetyNetPeriodMs);
    m_scanner->start();
}

// A finished pipeline stays in the list until its worker has ended, so it is passed over here.
// Null means that no pipeline is still working on the serial.
DevicePipeline *Station::pipelineFor(const QString &serial) const
{
    for (DevicePipeline *pipeline : m_pipelines) {
        if (pipeline->serial() == serial && !pipeline->isFinished())
            return pipeline;
    }
    return nullptr;
}

int Station::writesInProgress() const
{
    int writes = 0;
    for (const DevicePipeline *pipeline : m_pipelines)
        writes += pipeline->isCommitted() && !pipeline->isFinished() ? 1 : 0;
    return writes;
}

// A place is free as soon as a verdict is there, even if the worker is still ending. With jobs at
// 2, one finished and one unfinished pipeline count as 1, so another may start.
int Station::runningCount() const
{
    int running = 0;
    for (const DevicePipeline *pipeline : m_pipelines)
        running += pipeline->isStarted() && !pipeline->isFinished() ? 1 : 0;
    return running;
}

// Listings stop mattering once an end was asked for: no device is added, refused or corrected
// after that. The first listing is special, since without watch it alone decides which devices are
// served.
void Station::onScanned(const DfuBus &bus, bool listed)
{
    if (m_finished || m_ending)
        return;
    if (!m_firstScanDone) {
        m_firstScanDone = true;
        // Without watch there is no later listing to wait for, so a failed first one ends the run
        // with status 1. With watch the run goes on, and the next good listing serves the devices.
        if (!listed && !m_settings.watch) {
            finishRun(1, QStringLiteral("the tool could not list the devices on the bus"));
            return;
        }
        if (listed)
            handleBus(bus, true);
        // If the first listing left no pipeline, because the bus was empty or all were refused, no
        // pipeline end will follow to close the run; this call does it.
        checkEnd();
        return;
    }
    // A failed listing is skipped whole. Taken as an empty bus, it would wipe the remembered
    // verdicts below, and devices still attached would be served again.
    if (listed)
        handleBus(bus, false);
}

// Works in a fixed order: judge each listed device, forget those that are gone, then start
// pipelines. Everything seen goes into the present and listedSerials sets even when it is skipped,
// because the forgetting relies on them.
void Station::handleBus(const DfuBus &bus, bool initial)
{
    // Without watch only the devices attached at the start are served; later listings
    // still tell when a serial turns ambiguous.
    const bool serveNew = initial || m_settings.watch;
    QList<DevicePipeline *> added;
    QSet<QString> present;
    QSet<QString> listedSerials;

    // These devices have neither path nor serial to go by, so the bus address is their key. A
    // device that comes back under another address counts as a new one.
    for (const int devnum : bus.noAccess) {
        const QString key = QStringLiteral("devnum:%1").arg(devnum);
        present.insert(key);
        if (!serveNew || m_refusedPresent.contains(key))
            continue;
        m_refusedPresent.insert(key);
        reportRefusal(
            QString(), QString(), QStringLiteral("no-access"),
            QStringLiteral("a bootloader at bus address %1 may not be opened (no access rights)").arg(devnum));
    }

    // In the order of their ports, as an operator finds them on the hub.
    QVector<DfuBootloader> bootloaders = bus.bootloaders;
    // Compared by port numbers, as text order would put "1-10" before "1-2". The order found here
    // is also the order in which pipelines are added and started.
    std::stable_sort(bootloaders.begin(), bootloaders.end(), [](const DfuBootloader &a, const DfuBootloader &b) {
        return usbPortNumbers(a.path) < usbPortNumbers(b.path);
    });
    for (const DfuBootloader &bootloader : qAsConst(bootloaders)) {
        // Port and serial together: two bootloaders with one serial get a key each, and so does
        // another device plugged into the same port.
        const QString key = bootloader.path + QLatin1Char('|') + bootloader.serial;
        listedSerials.insert(bootloader.serial);
        present.insert(key);
        // An unusable serial is never matched with a pipeline or counted as ambiguous; it falls
        // through to its own refusal further down.
        DevicePipeline *active = bootloader.usable ? pipelineFor(bootloader.serial) : nullptr;
        const bool ambiguous = bootloader.usable && bus.countOf(bootloader.serial) > 1;
        // The pipeline learns of each listing of its serial and draws its own conclusions. If it
        // gets its verdict during the first of two such calls, the second bootloader no longer
        // finds it active and goes through the checks below.
        if (active) {
            if (ambiguous)
                active->ambiguous();
            else
                active->listedAt(bootloader.path);
            continue;
        }
        // A refusal is reported once, not at each listing, for as long as its key is remembered.
        if (m_refusedPresent.contains(key))
            continue;
        if (bootloader.usable && m_done.contains(bootloader.serial)) {
            // Never ignored: its serial on another port than where it was judged is told at
            // once. A device found good may have been the wrong one: that verdict is
            // corrected; beside any other verdict the newcomer is refused.
            Judged &judged = m_done[bootloader.serial];
            // Still on a port already accounted for, so this is the judged device at rest after
            // its verdict, and nothing new is said.
            if (judged.paths.contains(bootloader.path))
                continue;
            const QString verdict = judged.record.text(QStringLiteral("verdict"));
            const bool foundGood = verdict == QLatin1String("upgraded") || verdict == QLatin1String("up-to-date");
            // Only one correction per verdict. Say a serial was upgraded on port A: its appearance
            // on B corrects that verdict, and a further one on C is refused when new devices are
            // served, otherwise passed over.
            if (foundGood && !judged.corrected) {
                // Noted before the correction, so the next listing takes this port as known.
                judged.paths.insert(bootloader.path);
                correctVerdict(bootloader.serial, bootloader.path);
            } else if (serveNew) {
                judged.paths.insert(bootloader.path);
                m_refusedPresent.insert(key);
                reportRefusal(bootloader.serial, bootloader.path, QStringLiteral("ambiguous-serial"),
                              QStringLiteral("another bootloader on the bus has the same serial: neither is used"));
            }
            continue;
        }
        if (!serveNew)
            continue;
        if (!bootloader.usable) {
            m_refusedPresent.insert(key);
            reportRefusal(bootloader.serial, bootloader.path, QStringLiteral("unusable-serial"),
                          QStringLiteral("its serial cannot address it (not hexadecimal, or unreadable)"));
        } else if (ambiguous) {
            m_refusedPresent.insert(key);
            reportRefusal(bootloader.serial, bootloader.path, QStringLiteral("ambiguous-serial"),
                          QStringLiteral("another bootloader on the bus has the same serial: neither is used"));
        } else {
            // Only added here. Starting waits until the whole listing has been judged, so places
            // are handed out in port order.
            added << addPipeline(bootloader);
        }
    }
    if (bus.truncated && serveNew)
        qWarning() << "More bootloaders listed than the station serves; the rest are left alone";

    // A device pulled out is served again when it is plugged in again (with watch).
    if (m_settings.watch) {
        // erase returns the next element, which keeps the iterator valid. A refused device that is
        // missing from one listing loses its key and, when it returns, is reported and counted
        // anew.
        for (auto it = m_refusedPresent.begin(); it != m_refusedPresent.end();)
            it = present.contains(*it) ? std::next(it) : m_refusedPresent.erase(it);
    }
    // Done with or without watch. A verdict is forgotten when its serial is in no port of this
    // listing and no unfinished pipeline has it; with watch, the same device plugged in again then
    // gets a fresh pipeline.
    for (auto it = m_done.begin(); it != m_done.end();)
        it = listedSerials.contains(it.key()) || pipelineFor(it.key()) ? std::next(it) : m_done.erase(it);
    startWaiting();
    // Those found now that have to wait for a free place say so.
    for (DevicePipeline *pipeline : qAsConst(added)) {
        // Some may have started, or even been refused, inside startWaiting. The pointers are still
        // good in that case, because pipelines are removed through a queued call.
        if (pipeline->isStarted() || pipeline->isFinished())
            continue;
        writeEvent(stationEvent(pipeline->serial(), pipeline->path(), QStringLiteral("waiting"),
                                QStringLiteral("waiting for its turn (%1 device(s) at once)").arg(m_settings.jobs)));
    }
}

// Needs the scanner, so it can run only after start. The new pipeline is left waiting;
// startWaiting decides when it begins.
DevicePipeline *Station::addPipeline(const DfuBootloader &bootloader)
{
    // The number grows with each pipeline and is not reused in a run: a device served twice gets,
    // say, dev-1 and later dev-4, so its earlier reads are not mixed with the new ones.
    const QString folder = QDir(m_settings.workFolder).filePath(QStringLiteral("dev-%1").arg(m_nextFolder++));
    QDir().mkpath(folder);
    // Started here and handed over running, so the time spent waiting for a place is included in
    // it.
    QElapsedTimer found;
    found.start();
    auto *pipeline = new DevicePipeline(m_tool, *m_scanner, bootloader.serial, bootloader.path, folder,
                                        m_settings.pipeline, found, this);
    connect(pipeline, &DevicePipeline::sig_Event, this, &Station::writeEvent);
    // The signal carries only the record, so the read-back fingerprint is fetched from the
    // pipeline at that moment, while it still exists.
    connect(pipeline, &DevicePipeline::sig_Finished, this,
            [this, pipeline](const StationRecord &record) { onPipelineFinished(record, pipeline->readBackSha256()); });
    // Queued: a pipeline may end inside a call of the station's that walks the list.
    connect(
        pipeline, &DevicePipeline::sig_Ended, this, [this, pipeline] { onPipelineEnded(pipeline); },
        Qt::QueuedConnection);
    m_pipelines.append(pipeline);

    writeEvent(stationEvent(bootloader.serial, bootloader.path, QStringLiteral("found"),
                            QStringLiteral("found at bus address %1").arg(bootloader.devnum)));
    return pipeline;
}

void Station::writeEvent(const StationRecord &record)
{
    // A listing says one thing per device: what would be done.
    if (!judgeOnly())
        m_output.write(record);
}

// Called after each listing, verdict and pipeline end, as each may have brought a device or freed
// a place. Does nothing once an end was asked for.
void Station::startWaiting()
{
    // In the order they were found; a pipeline refused at its start calls back in here.
    const QList<DevicePipeline *> pipelines = m_pipelines;
    for (DevicePipeline *pipeline : pipelines) {
        // Checked anew for each pipeline, because a nested call may have filled the places. With
        // jobs at 2, if the first of three is refused at its start, the nested call starts the
        // other two and this loop then stops at 2.
        if (m_ending || runningCount() >= m_settings.jobs)
            return;
        if (!pipeline->isStarted() && !pipeline->isFinished())
            pipeline->start();
    }
}

// Makes the verdict for a device that gets no pipeline. What could not be read from it is set to
// empty, zero or false, and the record then takes the same way as a pipeline's, so it is counted,
// kept and remembered alike.
void Station::reportRefusal(const QString &serial, const QString &path, const QString &reason, const QString &detail)
{
    StationRecord record =
        stationDeviceRecord(judgeOnly() ? QStringLiteral("listing") : QStringLiteral("device"), serial, path);
    if (!judgeOnly())
        record.set(QStringLiteral("found_path"), path);
    record.set(QStringLiteral("product"), QString()).set(QStringLiteral("product_code"), 0);
    if (judgeOnly()) {
        record.set(QStringLiteral("revision"), QString())
            .set(QStringLiteral("plan"), QStringLiteral("none"))
            .set(QStringLiteral("reason"), reason)
            .set(QStringLiteral("detail"), detail)
            .set(QStringLiteral("to"), QString());
        if (m_settings.pipeline.withCommands)
            record.set(QStringLiteral("commands"), QJsonArray());
    } else {
        QJsonObject durations;
        // The phases are present with zero time, since none of them took place.
        for (const char *phase : {"waiting", "identify", "write", "restart", "verify"})
            durations.insert(QString::fromLatin1(phase), 0.0);
        record.set(QStringLiteral("verdict"), QStringLiteral("refused"))
            .set(QStringLiteral("reason"), reason)
            .set(QStringLiteral("detail"), detail)
            .set(QStringLiteral("from"), QString())
            .set(QStringLiteral("to"), QString())
            .set(QStringLiteral("written"), false)
            .set(QStringLiteral("seconds"), 0.0)
            .set(QStringLiteral("durations"), durations);
    }
    onPipelineFinished(record);
}

// Every first verdict passes here, from a pipeline or a refusal; only corrections are written
// elsewhere. It can be entered again from its own last line, when a pipeline started there is
// refused at once.
void Station::onPipelineFinished(const StationRecord &finished, const QString &readBackSha256)
{
    StationRecord record = finished;
    if (record.kind() == QLatin1String("device")) {
        // Who, where and with what: the fields a line's history answers from.
        record.set(QStringLiteral("record_id"), newHistoryRecordId())
            .set(QStringLiteral("station_id"), m_info.stationId)
            .set(QStringLiteral("operator"), m_info.operatorName)
            .set(QStringLiteral("program_version"), m_info.programVersion)
            .set(QStringLiteral("tool_version"), m_info.toolVersion)
            .set(QStringLiteral("image_sha256"), m_info.imageSha256)
            .set(QStringLiteral("readback_sha256"), readBackSha256)
            .set(QStringLiteral("lot"), m_info.lot)
            .set(QStringLiteral("work_order"), m_info.workOrder)
            .set(QStringLiteral("attempt"), 0)
            .set(QStringLiteral("simulated"), m_info.simulated)
            .set(QStringLiteral("corrects"), QString());
        // Numbered once the record says whether it is simulated (those are numbered apart).
        record.set(QStringLiteral("attempt"), m_history ? m_history->nextAttempt(record) : 0);
    }
    // A listing is written at its end, in the order of the ports; verdicts as they come.
    if (judgeOnly())
        m_listings.append(record);
    else
        m_output.write(record);
    // Kept only after the attempt number was taken from the history, so the record does not count
    // itself.
    if (m_history && record.kind() == QLatin1String("device"))
        m_history->keep(record);
    ++m_devices;
    // A listing is counted by its plan and an upgrade run by its verdict. finishRun reads the
    // counts back by these same words.
    const QString outcome = judgeOnly() ? record.text(QStringLiteral("plan")) : record.text(QStringLiteral("verdict"));
    ++m_counts[outcome];
    const QString serial = record.text(QStringLiteral("serial"));
    const QString path = record.text(QStringLiteral("path"));
    // Listings and refusals without a serial or path are not remembered here; there would be
    // nothing to compare a later port with.
    if (record.kind() == QLatin1String("device") && !serial.isEmpty() && !path.isEmpty()) {
        // The first record stays the reference and later ones only add their port. Two new
        // bootloaders sharing a serial on A and B give two refusals, one entry and two known
        // ports, so the next listing is silent.
        if (m_done.contains(serial)) {
            m_done[serial].paths.insert(path);
        } else {
            Judged judged;
            judged.path = path;
            judged.record = record;
            judged.paths.insert(path);
            m_done.insert(serial, judged);
        }
    }
    // A verdict frees a place at once, without waiting for the worker to end.
    startWaiting();
}

// The serial must already have a remembered verdict, as the caller has checked; the lookup would
// otherwise create an empty one.
void Station::correctVerdict(const QString &serial, const QString &path)
{
    Judged &judged = m_done[serial];
    if (judged.corrected)
        return;
    // The remembered record keeps its good verdict, so this flag is what stops a second
    // correction.
    judged.corrected = true;
    const StationRecord &earlier = judged.record;
    const QString earlierVerdict = earlier.text(QStringLiteral("verdict"));
    const QString earlierId = earlier.text(QStringLiteral("record_id"));
    // A new record that names the one it corrects; nothing written is ever changed.
    StationRecord record = earlier;
    const QString verdict = QStringLiteral("failed");
    // Only these fields differ from the corrected record. Serial, path, attempt number and times
    // are carried over, so the path is still the first port and the new one is named in the detail
    // alone.
    record.set(QStringLiteral("time"), stationTimeNow())
        .set(QStringLiteral("verdict"), verdict)
        .set(QStringLiteral("reason"), QStringLiteral("ambiguous-serial"))
        .set(QStringLiteral("detail"),
             QStringLiteral("corrects record %1 (%2 on %3): another bootloader with the same serial appeared on %4 "
                            "after that verdict, so the device judged may not be the one written; set both aside "
                            "and check them one at a time")
                 .arg(earlierId, earlierVerdict, judged.path, path))
        .set(QStringLiteral("to"), QString())
        .set(QStringLiteral("record_id"), newHistoryRecordId())
        .set(QStringLiteral("corrects"), earlierId);
    // The device moves from one count to the other and is not counted again: 3 upgraded and 0
    // failed become 2 and 1. The failed one then makes the run end with status 1.
    if (m_counts.value(earlierVerdict) > 0)
        --m_counts[earlierVerdict];
    ++m_counts[verdict];
    ++m_corrections;
    qWarning().noquote() << "Device" << serial << "appeared on" << path << "after its verdict on" << judged.path
                         << ": that verdict is corrected";
    m_output.write(record);
    if (m_history)
        m_history->keep(record);
}

void Station::onPipelineEnded(DevicePipeline *pipeline)
{
    // Only the call that takes the pipeline off the list goes on, so it cannot be released twice.
    if (!m_pipelines.removeOne(pipeline))
        return;
    // Deleted later because this runs from a signal of the pipeline itself.
    pipeline->deleteLater();
    startWaiting();
    checkEnd();
}

void Station::checkEnd()
{
    // An empty list means that every worker has ended, not merely that every verdict is there.
    // Before the first listing it would mean nothing, hence the flag.
    if (m_finished || !m_firstScanDone || !m_pipelines.isEmpty())
        return;
    if (m_settings.watch && !m_ending)
        return;
    // Refusals count as devices, so status 2 stands for a bus on which nothing at all was found. A
    // run asked to end early gets 0 here instead.
    if (m_devices == 0 && !m_settings.watch && !m_ending) {
        finishRun(2);
        return;
    }
    int status = 0;
    // Listing and dry run end with 0 even if some devices were refused, since their counts hold
    // plans and not verdicts.
    if (!judgeOnly() && (m_counts.value(QStringLiteral("refused")) > 0 || m_counts.value(QStringLiteral("failed")) > 0))
        status = 1;
    finishRun(status);
}

void Station::finishRun(int exitStatus, const QString &error)
{
    if (m_finished)
        return;
    // Set before anything is written, so whatever calls back in meanwhile finds the run over and
    // run_end is written once.
    m_finished = true;
    // A report failure noted by now outranks any other status, success included.
    if (m_reportFailed)
        exitStatus = reportFailedStatus;
    m_exitStatus = exitStatus;
    // Null if the run is ended before it was started. The scanner is only asked to stop here; the
    // destructor deletes it.
    if (m_scanner)
        m_scanner->requestStop();

    std::stable_sort(m_listings.begin(), m_listings.end(), [](const StationRecord &a, const StationRecord &b) {
        return usbPortNumbers(a.text(QStringLiteral("path"))) < usbPortNumbers(b.text(QStringLiteral("path")));
    });
    for (StationRecord &listing : m_listings)
        m_output.write(listing.set(QStringLiteral("time"), stationTimeNow())); // records are in time order
    m_listings.clear();

    QJsonObject counts;
    const QStringList keys = judgeOnly()
        ? QStringList{QStringLiteral("upgrade"), QStringLiteral("verify"), QStringLiteral("none")}
        : QStringList{QStringLiteral("upgraded"), QStringLiteral("up-to-date"), QStringLiteral("refused"),
                      QStringLiteral("failed")};
    // Every key is written, with 0 for an outcome that did not occur, so the set of counts depends
    // on the mode alone.
    for (const QString &key : keys)
        counts.insert(key, m_counts.value(key));
    StationRecord record(QStringLiteral("run_end"));
    record.set(QStringLiteral("time"), stationTimeNow())
        .set(QStringLiteral("mode"), modeName())
        .set(QStringLiteral("devices"), m_devices)
        .set(QStringLiteral("counts"), counts)
        .set(QStringLiteral("interrupted"), m_ending)
        .set(QStringLiteral("exit_status"), exitStatus)
        .set(QStringLiteral("seconds"), stationSeconds(m_runClock.elapsed()))
        .set(QStringLiteral("corrections"), m_corrections);
    if (!error.isEmpty())
        record.set(QStringLiteral("error"), error);
    m_output.write(record);
    // Comes last, so a receiver finds the exit status set and the final record handed to the
    // output.
    emit sig_Finished(exitStatus);
}

// The first call starts the ending, later ones only produce a notice. The run may finish inside
// this call if no pipeline is left.
void Station::requestEnd()
{
    if (m_finished)
        return;
    if (m_ending) {
        emit sig_Notice(
            QStringLiteral("Signal ignored: still finishing %1 write(s) in progress.").arg(writesInProgress()));
        return;
    }
    // Set before the pipelines are walked: each verdict they report calls startWaiting, which
    // would otherwise give the freed place to a waiting device.
    m_ending = true;
    // The scanner goes on: the writes in progress still follow their devices through it.
    StationRecord record(QStringLiteral("run_ending"));
    record.set(QStringLiteral("time"), stationTimeNow()).set(QStringLiteral("writes_in_progress"), writesInProgress());
    m_output.write(record);
    // A copy: the pipelines report their verdicts while the list is walked.
    const QList<DevicePipeline *> pipelines = m_pipelines;
    for (DevicePipeline *pipeline : pipelines) {
        // Its verdict is already out and only its worker is still ending, so it is left to end.
        if (pipeline->isFinished())
            continue;
        if (!pipeline->isStarted())
            pipeline->cancelWaiting();
        else
            pipeline->interrupt();
    }
    m_firstScanDone = true; // a run ended before its first listing has nothing more to wait for
    // Needed when the list is already empty. Otherwise the run closes from onPipelineEnded, after
    // the last worker.
    checkEnd();
}
