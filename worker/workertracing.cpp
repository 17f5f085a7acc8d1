/*
 * Logs a worker's signals as text: each traced signal gets its own small functor, and all functors
 * of one worker share a flag that collapses a run of polling signals into its first line.
 */
#include "workertracing.h"

#include "sm_a.h"

#include <QDebug>

#include <memory>

namespace {

struct Tracer
{
    QString words;
    bool repeatable;
    // Set when the signal this worker traced last was a repeatable one. Only the worker's
    // thread touches it: every tracer runs inside its signal's emission there.
    std::shared_ptr<bool> lastWasRepeatable;

    void operator()() const
    {
        // Scanning, none usable, scanning logs only the first; a reading signal then logs and
        // clears the flag, so the next scanning logs again.
        if (!*lastWasRepeatable || !repeatable)
            qInfo().noquote() << QStringLiteral("Device: ") + words;
        *lastWasRepeatable = repeatable;
    }
};

} // namespace

void addWorkerTracing(SM_A *worker)
{
    const auto lastWasRepeatable = std::make_shared<bool>(false);
    auto trace = [&](auto signal, const char *words, bool repeatable) {
        // Direct, because an automatic connection would queue the call to the thread the worker
        // object lives in, not the one running its loop.
        QObject::connect(worker, signal, worker, Tracer{QString::fromLatin1(words), repeatable, lastWasRepeatable},
                         Qt::DirectConnection);
    };
    trace(&SM_A::sig_NoDevConn, "none usable on the bus", true);
    trace(&SM_A::sig_scanning, "looking at the bus", true);
    trace(&SM_A::sig_readingInfo, "reading the identity of the device found", false);
    trace(&SM_A::sig_DevConn, "identified", false);
    trace(&SM_A::sig_FwDownloading, "writing the firmware", false);
    trace(&SM_A::sig_FwDownloaded, "the write has ended", false);
    trace(&SM_A::sig_FwUploading, "reading the firmware back to check it", false);
    trace(&SM_A::sig_FwUploadedDiffers, "the firmware read back differs from the carried one", false);
    trace(&SM_A::sig_FwUploadedMatches, "the firmware read back matches the carried one", false);
}
