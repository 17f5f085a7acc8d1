/*
 * Connects to the worker's signals with direct connections, so each lambda runs in the emitting
 * thread before the emit returns and the entries keep the order of emission. The lambdas append to
 * a mutex-guarded record that they own jointly with the recorder, while the test thread reads
 * copies of it. Signals emitted before construction are not seen.
 */
#pragma once

// Records the worker's signals by name, in the order the worker thread emits them; signals
// with arguments are recorded with them.

#include "worker/sm_a.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <memory>

class SignalRecorder
{
public:
    explicit SignalRecorder(SM_A *worker)
    {
        record(worker, &SM_A::sig_NoDevConn, "NoDevConn");
        record(worker, &SM_A::sig_DevConn, "DevConn");
        record(worker, &SM_A::sig_scanning, "scanning");
        record(worker, &SM_A::sig_readingInfo, "readingInfo");
        record(worker, &SM_A::sig_FwDownloading, "FwDownloading");
        record(worker, &SM_A::sig_FwDownloaded, "FwDownloaded");
        record(worker, &SM_A::sig_FwUploading, "FwUploading");
        record(worker, &SM_A::sig_FwUploadedDiffers, "FwUploadedDiffers");
        record(worker, &SM_A::sig_FwUploadedMatches, "FwUploadedMatches");
        record(worker, &SM_A::sig_A0_entered, "A0");
        record(worker, &SM_A::sig_A1_entered, "A1");
        record(worker, &SM_A::sig_A2_entered, "A2");
        record(worker, &SM_A::sig_A4_entered, "A4");
        record(worker, &SM_A::sig_A5_entered, "A5");
        record(worker, &SM_A::sig_A6_entered, "A6");
        record(worker, &SM_A::sig_A7_entered, "A7");
        recordWithArguments(worker, &SM_A::sig_Progress, "Progress");
        recordWithArguments(worker, &SM_A::sig_FwDownloadFailed, "FwDownloadFailed");
        recordWithArguments(worker, &SM_A::sig_BusProblem, "BusProblem");
        recordWithArguments(worker, &SM_A::sig_FwCheckFailed, "FwCheckFailed");
        // Connected by hand because its argument is text, which `recordWithArguments` cannot turn
        // into a number. The list gets the bare name, and only the latest message is kept.
        connections << QObject::connect(
            worker, &SM_A::sig_DeviceError, worker,
            [record = m_record](const QString &message) {
                QMutexLocker locker(&record->mutex);
                record->names << QStringLiteral("DeviceError");
                record->lastError = message;
            },
            Qt::DirectConnection);
    }

    // The worker may outlive the recorder: stop recording first. A call the worker thread
    // has already begun may still run after this; it writes to the record it shares.
    ~SignalRecorder()
    {
        // qAsConst keeps the loop from detaching, and so copying, the list.
        for (const QMetaObject::Connection &connection : qAsConst(connections))
            QObject::disconnect(connection);
    }
    // A copy would hold the same connections, and destroying it would silence the original.
    SignalRecorder(const SignalRecorder &) = delete;
    SignalRecorder &operator=(const SignalRecorder &) = delete;

    QStringList all() const
    {
        QMutexLocker locker(&m_record->mutex);
        return m_record->names;
    }
    // Compares whole entries: "Progress" does not count "Progress:1:100".
    int count(const QString &name) const { return all().count(name); }
    QString error() const
    {
        QMutexLocker locker(&m_record->mutex);
        return m_record->lastError;
    }
    // The recorded names from the first occurrence of `from` on.
    QStringList from(const QString &first) const
    {
        // Works on one snapshot, so index and list agree while the worker goes on. A name not
        // recorded gives an empty list.
        const QStringList list = all();
        const int index = list.indexOf(first);
        return index < 0 ? QStringList() : list.mid(index);
    }

private:
    template <typename Signal>
    void record(SM_A *worker, Signal signal, const char *name)
    {
        const QString text = QString::fromLatin1(name);
        // The lambda captures the shared record and not `this`, so a call still running when the
        // recorder goes away has valid memory to write to. The worker as context ends the
        // connection when it is destroyed.
        connections << QObject::connect(
            worker, signal, worker,
            [record = m_record, text] {
                QMutexLocker locker(&record->mutex);
                record->names << text;
            },
            Qt::DirectConnection);
    }

    // Recorded as "<name>:<argument>[:<argument>]", e.g. "Progress:1:100".
    template <typename... Args>
    void recordWithArguments(SM_A *worker, void (SM_A::*signal)(Args...), const char *name)
    {
        const QString text = QString::fromLatin1(name);
        connections << QObject::connect(
            worker, signal, worker,
            [record = m_record, text](Args... arguments) {
                QString entry = text;
                // Each argument is converted to int, so enums and flags appear as numbers. The
                // list needs at least one argument; signals without any go through `record`.
                for (const int argument : {int(arguments)...})
                    entry += QLatin1Char(':') + QString::number(argument);
                // Locked only once the entry is complete, to hold up the worker and readers as
                // little as possible.
                QMutexLocker locker(&record->mutex);
                record->names << entry;
            },
            Qt::DirectConnection);
    }

    struct Record
    {
        QMutex mutex;
        QStringList names;
        QString lastError;
    };

    // Made before the connections that share it.
    const std::shared_ptr<Record> m_record = std::make_shared<Record>();
    QList<QMetaObject::Connection> connections;
};
