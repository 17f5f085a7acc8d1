/*
 * Swaps in a Qt message handler that stores messages instead of printing them, and puts the
 * previous one back at the end. Messages live in static storage behind one mutex, because Qt calls
 * a plain function that knows no object. A new capture empties that storage, so two at once would
 * share and lose messages.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every message written while it exists; restores the previous handler afterwards.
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

    QList<Message> messages() const
    {
        QMutexLocker lock(&mutex());
        return store();
    }

    QStringList texts() const
    {
        // Takes no lock of its own: messages() locks the mutex, which is not recursive, and
        // returns a copy.
        QStringList result;
        for (const Message &m : messages())
            result << m.text;
        return result;
    }

    bool contains(QtMsgType type, const QString &text) const
    {
        // Both type and whole text must be equal; a part of a message does not count.
        for (const Message &m : messages()) {
            if (m.type == type && m.text == text)
                return true;
        }
        return false;
    }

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
