#include "workertracing.h"

#include "sm_a.h"

#include <QDebug>

namespace {

// Set when the signal traced last was a repeatable one. Only the worker thread touches it:
// every tracer runs inside its signal's emission there.
bool lastWasRepeatable = false;

struct Tracer
{
    QString name;
    bool repeatable;

    void operator()() const
    {
        if (!lastWasRepeatable || (name != QLatin1String("NoDevConn") && name != QLatin1String("scanning")))
            qDebug() << QStringLiteral("SM_A: /sig_%1").arg(name);
        lastWasRepeatable = repeatable;
    }
};

template <typename Signal>
void trace(SM_A *worker, Signal signal, const char *name, bool repeatable)
{
    QObject::connect(worker, signal, worker, Tracer{QString::fromLatin1(name), repeatable}, Qt::DirectConnection);
}

} // namespace

void addWorkerTracing(SM_A *worker)
{
    qInfo() << "SM_A: Adding connections to show debug output (state transitions)";
    trace(worker, &SM_A::sig_NoDevConn, "NoDevConn", true);
    trace(worker, &SM_A::sig_scanning, "scanning", true);
    trace(worker, &SM_A::sig_readingInfo, "readingInfo", false);
    trace(worker, &SM_A::sig_DevConn, "DevConn", false);
    trace(worker, &SM_A::sig_FwDownloading, "FwDownloading", false);
    trace(worker, &SM_A::sig_FwDownloaded, "FwDownloaded", false);
    trace(worker, &SM_A::sig_FwUploading, "FwUploading", false);
    trace(worker, &SM_A::sig_FwUploadedDiffers, "FwUploadedDiffers", false);
    trace(worker, &SM_A::sig_FwUploadedMatches, "FwUploadedMatches", false);
}

void resetWorkerTracing()
{
    lastWasRepeatable = false;
}
