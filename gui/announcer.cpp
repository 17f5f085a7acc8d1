/*
 * Registers an accessibility factory with Qt, then raises an alert by hiding, renaming and showing
 * a one-pixel widget.
 */
#include "announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Qt knows no role for this class: it gets the alert's role from here.
QAccessibleInterface *alertFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    // The static's initialiser runs once per process, so further instances don't install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(alertFactory);
        return true;
    }();
    Q_UNUSED(installed)
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::announce(const QString &text)
{
    // Hiding first makes show() a real change even when an earlier text is up.
    hide();
    setAccessibleName(text);
    show();
}

void Announcer::withdraw()
{
    hide();
    setAccessibleName(QString());
}
