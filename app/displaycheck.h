#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Whether the window can have a display at all, decided before the application object is
// made: without one Qt's start aborts the process (status 134) with words meant for
// developers. Returns what to tell the user, or an empty text when a display may be there
// (one named but unreachable is still Qt's to report). Pure: the arguments and environment
// are given.
QString missingDisplay(const QStringList &arguments, const QProcessEnvironment &environment);
