#include "messagehandler.h"

#include "log/logwindow.h"

void forwardMessage(LogWindow *window, QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // Runs in the writing thread; the log window takes care of reaching the GUI thread.
    if (window)
        emit window->sendMessage(type, context, msg);
}
