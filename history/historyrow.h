#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One attempt on one device, as the history keeps it: the verdict of the window or of the
// station, with who, where, with what and how long. The names of the fields are the columns
// of the local database, of the PostgreSQL table and the keys of the printed JSON Lines.
struct HistoryRow
{
    QString recordId;       // a UUID made at the verdict; the key everywhere
    QString time;           // UTC, ISO 8601 with milliseconds
    QString source;         // "window" or "station"
    QString stationId;      // --station-id, default the host name
    QString operatorName;   // --operator, default the login name
    QString programVersion; // the program's version
    QString toolVersion;    // the first line of the tool's banner
    QString imageSha256;    // the carried image's fingerprint (lower-case hex)
    QString serial;
    QString foundPath; // the port the device was found on
    QString endPath;   // the port it ended on
    QString product;
    int productCode = 0;
    QString fromRevision;
    QString toRevision;
    QString verdict;
    QString reason;
    QString detail;
    bool written = false;
    double seconds = 0;
    QJsonObject durations;  // seconds per phase
    QString readBackSha256; // of what was read back after the write; empty when nothing was
    // Since schema 3.
    QString lot;       // --lot: the batch the unit belongs to; empty when none was given
    QString workOrder; // --work-order; empty when none was given
    // The serial's attempt in this history: 1 for its first, counting only verdicts that tried
    // the unit (not "refused", not simulated); 0 for a verdict that did not try it. The history
    // numbers a row given 0 as it is kept (HistoryStore::append).
    int attempt = 0;
    bool simulated = false; // from a simulated run (-s): kept locally, never shipped
    QString corrects;       // the record id of an earlier record this one corrects; empty: none

    // The fields as one JSON object (the printed form and the shipped one).
    QJsonObject toJson() const;
    static HistoryRow fromJson(const QJsonObject &object);
};

// The column names, in the order of the table and of the CSV.
QStringList historyColumns();

// How a verdict counts in the yield: "upgraded" and "up-to-date" pass, "failed" fails, and
// "refused" neither (nothing was tried on the unit: it is no attempt).
bool historyVerdictPasses(const QString &verdict);
bool historyVerdictIsAttempt(const QString &verdict);

// A fresh record id (a UUID without braces).
QString newHistoryRecordId();

// The login name and the host name, the defaults of the operator and the station id.
QString defaultOperatorName();
QString defaultStationId();
