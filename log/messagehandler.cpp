#include "messagehandler.h"

#include "app/programobjects.h"
#include "log/logwindow.h"

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    // Runs in the writing thread; the log window takes care of reaching the GUI thread.
    if (LogWindow *window = logWindow.data())
        emit window->sendMessage(type, context, msg);
}
