#pragma once

#include <QString>
#include <QtGlobal>

// Message handler installed with the log-window option: forwards every message to the
// program's log window, or drops it when there is none.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
