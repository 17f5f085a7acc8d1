#include "workertracing.h"

#include "sm_a.h"

#include <QDebug>

#include <memory>

namespace {

struct Tracer
{
    QString name;
    bool repeatable;
    // Set when the signal this worker traced last was a repeatable one. Only the worker's
    // thread touches it: every tracer runs inside its signal's emission there.
    std::shared_ptr<bool> lastWasRepeatable;

    void operator()() const
    {
        if (!*lastWasRepeatable || (name != QLatin1String("NoDevConn") && name != QLatin1String("scanning")))
            qDebug() << QStringLiteral("SM_A: /sig_%1").arg(name);
        *lastWasRepeatable = repeatable;
    }
};

} // namespace

void addWorkerTracing(SM_A *worker)
{
    qInfo() << "SM_A: Adding connections to show debug output (state transitions)";
    const auto lastWasRepeatable = std::make_shared<bool>(false);
    auto trace = [&](auto signal, const char *name, bool repeatable) {
        QObject::connect(worker, signal, worker, Tracer{QString::fromLatin1(name), repeatable, lastWasRepeatable},
                         Qt::DirectConnection);
    };
    trace(&SM_A::sig_NoDevConn, "NoDevConn", true);
    trace(&SM_A::sig_scanning, "scanning", true);
    trace(&SM_A::sig_readingInfo, "readingInfo", false);
    trace(&SM_A::sig_DevConn, "DevConn", false);
    trace(&SM_A::sig_FwDownloading, "FwDownloading", false);
    trace(&SM_A::sig_FwDownloaded, "FwDownloaded", false);
    trace(&SM_A::sig_FwUploading, "FwUploading", false);
    trace(&SM_A::sig_FwUploadedDiffers, "FwUploadedDiffers", false);
    trace(&SM_A::sig_FwUploadedMatches, "FwUploadedMatches", false);
}
