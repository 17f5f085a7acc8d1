#pragma once

#include "station/stationrecord.h"

#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <memory>

// The human-readable lines of one record: a device's lines start with its serial and port.
// Text from a device is made printable. A run_end record gives the summary, which needs the
// verdicts written before it: the writer keeps them (summaryRows).
QStringList humanLines(const StationRecord &record, const QStringList &summaryRows = QStringList());
// The summary's row for one verdict.
QString humanSummaryRow(const StationRecord &verdict);

// Where the station's records go: human lines to one stream, JSON Lines to another (either
// may be absent), and with a report folder both the JSON Lines and the CSV into files that
// are written under temporary names and renamed when the run ends.
class StationOutput
{
public:
    StationOutput(QTextStream *human, QTextStream *json);
    ~StationOutput();
    StationOutput(const StationOutput &) = delete;
    StationOutput &operator=(const StationOutput &) = delete;

    // Opens the report's two files in folder (made if missing); false with the reason when
    // they cannot be made. Call before the first record.
    bool openReport(const QString &folder, QString *error);

    void write(const StationRecord &record);

    // Renames the report's files into place (after the run_end record); false with the reason
    // when that fails. Without it the files never appear under their names.
    bool commitReport(QString *error);

    QString reportJsonPath() const { return m_reportJsonPath; }
    QString reportCsvPath() const { return m_reportCsvPath; }

private:
    QTextStream *m_human;
    QTextStream *m_json;
    std::unique_ptr<QSaveFile> m_reportJson;
    std::unique_ptr<QSaveFile> m_reportCsv;
    QString m_reportJsonPath;
    QString m_reportCsvPath;
    static constexpr int maxSummaryRows = 1000;
    QVector<QPair<QVector<int>, QString>> m_summaryRows; // with their ports
    int m_summaryOmitted = 0;
};
