#include "gui/installbutton.h"

#include <QPainter>

void InstallButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus() || !isEnabled())
        return;
    // The style draws its ring only after keyboard navigation; the button is focused by the
    // program when it becomes clickable, so the ring is drawn here in the style's colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidthF(2.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = 3.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3.0, 3.0);
}
