/*
 * Centres a square widget on the given point and paints an antialiased circle outline in it.
 */
#include "gui/circle.h"

#include <QPainter>
#include <QPen>

Circle::Circle(const GuiCircle &circle, QWidget *parent)
    : QWidget(parent)
    , cx(circle.x)
    , cy(circle.y)
    , r(circle.radius)
    , pw(circle.pen_width)
    , col(circle.color)
{
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(2 * r, 2 * r);
    move(cx - r, cy - r);
}

QRect Circle::ellipseRect(int radius, int penWidth)
{
    const int h = penWidth / 2;
    // QRect's two-point form includes both corners: radius 10 with pen 4 gives h = 2 and corners
    // (2,2) to (17,17), 16 pixels wide.
    return QRect(QPoint(h, h), QPoint(2 * radius - h - 1, 2 * radius - h - 1));
}

void Circle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QBrush(col), qreal(pw), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(ellipseRect(r, pw));
}
