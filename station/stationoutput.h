#pragma once

#include "base/durablefile.h"
#include "station/stationrecord.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <functional>
#include <memory>

// The human-readable lines of one record: a device's lines start with its serial and port.
// Text from a device is made printable. A run_end record gives the summary, which needs the
// verdicts written before it: the writer keeps them (summaryRows).
QStringList humanLines(const StationRecord &record, const QStringList &summaryRows = QStringList());
// The summary's row for one verdict.
QString humanSummaryRow(const StationRecord &verdict);

// Where the station's records go: human lines to one stream, JSON Lines to another (either
// may be absent), and with a report folder both the JSON Lines and the CSV into files made
// under their final names at the start. Each record is appended as it is made, and the
// files are put on the disk at every verdict and at the run's start and end, so what a run
// reported outlives the program; a file without its run_end record was cut.
class StationOutput
{
public:
    StationOutput(QTextStream *human, QTextStream *json);
    ~StationOutput();
    StationOutput(const StationOutput &) = delete;
    StationOutput &operator=(const StationOutput &) = delete;

    // Makes the report's two files in folder (made if missing); false with the reason when
    // they cannot be made. Call before the first record.
    bool openReport(const QString &folder, QString *error);

    // Writes a record everywhere. A report file that cannot be written or put on the disk is
    // told at once through the failure callback, once per file.
    void write(const StationRecord &record);

    // Told the first time a report file fails, with the reason.
    void setReportFailureAction(std::function<void(const QString &)> action) { m_onReportFailure = std::move(action); }
    // Whether both report files hold every record written so far.
    bool reportIsWhole() const;
    // The first report failure, for people.
    QString reportError() const;

    QString reportJsonPath() const { return m_reportJsonPath; }
    QString reportCsvPath() const { return m_reportCsvPath; }

private:
    QTextStream *m_human;
    QTextStream *m_json;
    void appendToReport(DurableFile *file, const QByteArray &bytes, bool sync);

    std::unique_ptr<DurableFile> m_reportJson;
    std::unique_ptr<DurableFile> m_reportCsv;
    QString m_reportJsonPath;
    QString m_reportCsvPath;
    std::function<void(const QString &)> m_onReportFailure;
    bool m_failureTold = false;
    static constexpr int maxSummaryRows = 1000;
    QVector<QPair<QVector<int>, QString>> m_summaryRows; // with their ports
    int m_summaryOmitted = 0;
};
