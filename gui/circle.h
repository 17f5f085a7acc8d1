#pragma once

#include "gui/guisettings.h"

#include <QColor>
#include <QRect>
#include <QWidget>

// The outline of one circle of the settings, in its own square widget.
class Circle : public QWidget
{
    Q_OBJECT

public:
    // `circle` is already scaled to the parent's pixels; its name is not used.
    Circle(const GuiCircle &circle, QWidget *parent);

    // Rectangle of the painted ellipse inside a 2*radius square: inset by half the pen
    // width (truncated) so that the outline stays inside the widget.
    static QRect ellipseRect(int radius, int penWidth);

    // QWidget::x() and y() are the left and top edges; these are the centre.
    int centreX() const { return cx; }
    int centreY() const { return cy; }
    int radius() const { return r; }
    int penWidth() const { return pw; }
    QColor color() const { return col; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int cx;     // centre x
    int cy;     // centre y
    int r;      // radius
    int pw;     // pen width
    QColor col; // colour
};
