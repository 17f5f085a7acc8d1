#pragma once

#include <QByteArray>
#include <QtGlobal>

// Keeps the first and the last bytes of a stream whose length nobody controls (a tool's
// output): memory stays bounded however much arrives, and what is kept still shows how the
// stream began and ended.
class BoundedOutput
{
public:
    BoundedOutput(int headLimit, int tailLimit);

    void append(const QByteArray &chunk);

    // The head, then a line saying how many bytes were left out, then the tail; the stream
    // itself when nothing was left out.
    QByteArray bytes() const;
    qint64 total() const { return m_total; }
    qint64 omitted() const { return m_omitted; }
    bool isEmpty() const { return m_total == 0; }

private:
    const int m_headLimit;
    const int m_tailLimit;
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_total = 0;
    qint64 m_omitted = 0;
};
