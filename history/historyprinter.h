#pragma once

#include "history/historyrow.h"

#include <QByteArray>
#include <QString>

// The printed forms of the history (--history): JSON Lines, CSV and lines for a person. The
// fields are those of historyColumns(), in that order. Text a device sent can never act on
// a terminal or a spreadsheet.

// One JSON object without its line feed.
QByteArray historyJsonLine(const HistoryRow &row);

QString historyCsvHeader();
QString historyCsvRow(const HistoryRow &row);

// "2026-12-17T10:15:00.123Z  station-1  anna  3574364C3034  1-1  upgraded  2.13.0 -> 2.14.0  12.345 s"
// followed by the reason and detail when there are any.
QString historyHumanLine(const HistoryRow &row);
