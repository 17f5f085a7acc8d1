/*
 * Takes the place of Qt's process-wide message handler and appends what arrives to one static list
 * under one static mutex; queries filter a copy of that list. Instances share the list and the
 * constructor empties it, so a nested capture wipes what the outer one had, and captures must end
 * in reverse order to restore the right handler.
 */
#pragma once

// Records every message written while it exists, from any thread; the previous handler is
// restored afterwards.

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    MessageCapture()
    {
        QMutexLocker lock(&mutex());
        store().clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // Returns a copy, so callers loop without holding the mutex, which `handler` needs for every
    // new message.
    QList<Message> entries() const
    {
        QMutexLocker lock(&mutex());
        return store();
    }

    // The texts, in order; with a type, only the messages of that type.
    QStringList messages() const
    {
        QStringList result;
        for (const Message &m : entries())
            result << m.text;
        return result;
    }
    QStringList messages(QtMsgType type) const
    {
        QStringList result;
        for (const Message &m : entries()) {
            if (m.type == type)
                result << m.text;
        }
        return result;
    }

    // Matches the whole text; `containing` and `count` accept a part of it.
    bool contains(QtMsgType type, const QString &text) const
    {
        for (const Message &m : entries()) {
            if (m.type == type && m.text == text)
                return true;
        }
        return false;
    }
    QStringList containing(const QString &part) const { return messages().filter(part); }
    int count(const QString &part) const { return containing(part).size(); }

    // Static because Qt takes a plain function pointer. Messages are not passed on to the previous
    // handler.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&mutex());
        store().append({type, text});
    }

private:
    static QList<Message> &store()
    {
        static QList<Message> messages;
        return messages;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    QtMessageHandler m_previous = nullptr;
};
