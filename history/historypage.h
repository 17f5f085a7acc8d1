#pragma once

#include "history/historysummary.h"

#include <QString>

// The summary as one self-contained HTML page (--history --html FILE): the figures of
// historySummaryText as tiles, inline SVG charts and tables, readable on a screen and printed
// on A4. No script, no network, no file beside it; every text from the history is escaped.
// heading says what the page covers, made when it was made.
QString historySummaryPage(const HistorySummary &summary, const QString &heading, const QString &made);
