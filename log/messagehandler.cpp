#include "messagehandler.h"

#include "log/logwindow.h"

#include <cstring>

namespace {

// Qt's AT-SPI bridge warns at every value a widget without a value interface reports: the
// progress bar has none on purpose (the bridge would offer increase and decrease for one).
// A line per percent tells whoever reads the log nothing.
bool isBridgeValueNoise(const QMessageLogContext &context, const QString &msg)
{
    return context.category && std::strcmp(context.category, "qt.accessibility.atspi") == 0
        && msg.startsWith(QLatin1String("ValueChanged event and no ValueInterface"));
}

} // namespace

void forwardMessage(LogWindow *window, QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (isBridgeValueNoise(context, msg))
        return;
    // Runs in the writing thread; the log window takes care of reaching the GUI thread.
    if (window)
        emit window->sendMessage(type, context, msg);
}
