/*
 * Fills the head first, lets a sliding tail take the rest and counts what drops out between them,
 * so the total stays the sum of head, tail and omitted bytes.
 */
#include "boundedoutput.h"

BoundedOutput::BoundedOutput(int headLimit, int tailLimit)
    : m_headLimit(qMax(0, headLimit))
    , m_tailLimit(qMax(0, tailLimit))
{ }

void BoundedOutput::append(const QByteArray &chunk)
{
    m_total += chunk.size();
    int used = 0;
    if (m_head.size() < m_headLimit) {
        used = qMin(m_headLimit - m_head.size(), chunk.size());
        m_head.append(chunk.constData(), used);
    }
    const int rest = chunk.size() - used;
    if (rest == 0)
        return;
    if (rest >= m_tailLimit) {
        // The whole tail is replaced: everything it held and the front of this chunk go.
        m_omitted += m_tail.size() + (rest - m_tailLimit);
        // At least this many bytes remain after the head's share, so none is kept twice.
        m_tail = chunk.right(m_tailLimit);
        return;
    }
    m_tail.append(chunk.constData() + used, rest);
    // With a limit of 8, 6 bytes held and 5 new ones give an excess of 3: the oldest 3 go.
    const int excess = m_tail.size() - m_tailLimit;
    if (excess > 0) {
        m_omitted += excess;
        m_tail.remove(0, excess);
    }
}

QByteArray BoundedOutput::bytes() const
{
    if (m_omitted == 0)
        return m_head + m_tail;
    // The inserted line comes on top of the two limits.
    return m_head + "\n[... " + QByteArray::number(m_omitted) + " bytes left out ...]\n" + m_tail;
}
