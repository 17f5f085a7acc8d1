#pragma once

#include <QString>
#include <QtGlobal>

class LogWindow;

// The log-window option's handling of one message: forwards it to the log window, from
// whatever thread wrote it, or drops it when there is none (and drops the one warning of
// Qt's accessibility bridge that says nothing to a reader).
void forwardMessage(LogWindow *window, QtMsgType type, const QMessageLogContext &context, const QString &msg);
