#include "devicesession.h"

#include "flow/sm_b.h"
#include "worker/sm_a.h"

#include <QDebug>
#include <QThread>

DeviceSession::DeviceSession(const DfuUtil &tool, BusScanner &scanner, const QString &workFolder,
                             const DeviceSessionSettings &settings)
    : m_worker(std::make_unique<SM_A>(tool, settings.imagePath, workFolder))
{
    m_worker->setImageFingerprint(settings.imageSha256);
    if (!settings.boundSerial.isEmpty())
        m_worker->bindToSerial(settings.boundSerial);
    m_worker->setAddressByPath(settings.addressByPath);
    m_worker->setReturnElsewhereAllowed(settings.returnElsewhereAllowed);
    m_worker->setBusScanner(&scanner);
    // The worker locks the device from its judgement through its verdict; a device another
    // program holds is left alone.
    m_worker->setLockFolder(settings.lockFolder);
    m_worker->noDevicePollMs = settings.noDevicePollMs;
    m_worker->connectedPollMs = settings.connectedPollMs;
    m_worker->returnPollMs = settings.returnPollMs;
    m_flow = std::make_unique<SM_B>(m_worker.get(), settings.desiredType, settings.desiredRevision);
    m_flow->returnTimeoutMs = settings.returnTimeoutMs;
    SM_A *worker = m_worker.get();
    // Started in the flow's own start, before its first state reacts to the worker.
    QObject::connect(
        m_flow.get(), &QStateMachine::started, m_flow.get(),
        [this, worker] {
            if (m_held)
                return;
            qInfo() << "Starting the device worker";
            worker->start(QThread::InheritPriority);
        },
        Qt::DirectConnection);
}

DeviceSession::~DeviceSession()
{
    m_worker.reset();
    m_flow.reset();
}

void DeviceSession::start()
{
    m_flow->start();
}
