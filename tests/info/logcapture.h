/*
 * Gathers Qt log messages with their severity, so a test can compare the texts in logging order,
 * either all together or for one message type.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages logged while it lives; the previous handler is restored after.
class LogCapture
{
public:
    // Clearing here gives each new capture an empty list, whatever an earlier one left behind.
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handler); entries().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const
    {
        QStringList texts;
        for (const auto &entry : entries())
            texts << entry.second;
        return texts;
    }
    QStringList messages(QtMsgType type) const
    {
        QStringList texts;
        for (const auto &entry : entries()) {
            if (entry.first == type)
                texts << entry.second;
        }
        return texts;
    }

private:
    // A Qt message handler is a plain function without an object, so the entries live in one
    // static list.
    static QList<QPair<QtMsgType, QString>> &entries()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        entries().append(qMakePair(type, message));
    }

    QtMessageHandler m_previous = nullptr;
};
