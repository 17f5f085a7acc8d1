#pragma once

#include <QString>
#include <QStringList>

// A saved log arranged for whoever reads it without the code: each upgrade attempt opens
// with a short summary (device, versions, steps with their times, verdict and, for a failed
// write, its reason in words), then its details. The details are the log's own lines in the
// order they were written (each line stamped when it was written), without lines only a
// developer needs, working-folder paths cut to file names, and the tool's banner and
// progress lines folded to their first and last lines. Pure functions of the log's text.

// Why a write failed, as the tool's output and the program's lines tell it.
enum class WriteFailureKind { none, cablePulled, deviceRefused, noAnswer, cutOff, toolError };

// The kind of failure the lines of one attempt show; none when no write failed.
WriteFailureKind classifyWriteFailure(const QStringList &attemptLines);
// The kind in words, for the summary.
QString writeFailureWords(WriteFailureKind kind);

// The whole story, from the log window's text (lines stamped "hh:mm:ss.zzz ", day changes
// marked "Date: yyyy-MM-dd", other lines continuing the message above them).
QString savedLogStory(const QString &logText);
