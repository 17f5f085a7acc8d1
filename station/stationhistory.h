#pragma once

#include "history/historyrow.h"
#include "station/stationrecord.h"

#include <QHash>
#include <QObject>
#include <QString>

class HistoryStore;

// A station's "device" record as a row of the history.
HistoryRow historyRowFromRecord(const StationRecord &record);

// Keeps each verdict of a station run in the history, committed as the verdict is written.
// A row that cannot be kept costs the run nothing: its records have the verdict, and the
// failure is told once (again only when it changes).
class StationHistory : public QObject
{
    Q_OBJECT

public:
    // store must be open and outlive this object.
    explicit StationHistory(HistoryStore &store, QObject *parent = nullptr);

    // The attempt number a verdict gets, before it is written anywhere: 1 for the serial's
    // first attempt in the history, 0 for a verdict that did not try the unit.
    int nextAttempt(const StationRecord &record);
    void keep(const StationRecord &record);

signals:
    // A row was committed.
    void sig_Kept();
    // A line for the operator: the history could not take a row.
    void sig_Problem(const QString &line);

private:
    HistoryStore &m_store;
    QString m_lastError;
    QHash<QString, int> m_attemptsThisRun;
};
