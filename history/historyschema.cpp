#include "historyschema.h"

#include "history/historyrow.h"

const char historyServerTable[] = "fw_upgrade_attempts";

QVector<QStringList> historyMigrations()
{
    return {
        // 1: one row per attempt on a device.
        {QStringLiteral("CREATE TABLE attempts ("
                        "record_id TEXT PRIMARY KEY NOT NULL, time TEXT NOT NULL, source TEXT NOT NULL, "
                        "station_id TEXT NOT NULL, operator TEXT NOT NULL, program_version TEXT NOT NULL, "
                        "tool_version TEXT NOT NULL, image_sha256 TEXT NOT NULL, serial TEXT NOT NULL, "
                        "found_path TEXT NOT NULL, end_path TEXT NOT NULL, product TEXT NOT NULL, "
                        "product_code INTEGER NOT NULL, from_revision TEXT NOT NULL, to_revision TEXT NOT NULL, "
                        "verdict TEXT NOT NULL, reason TEXT NOT NULL, detail TEXT NOT NULL, "
                        "written INTEGER NOT NULL, seconds REAL NOT NULL, durations TEXT NOT NULL, "
                        "readback_sha256 TEXT NOT NULL)"),
         QStringLiteral("CREATE INDEX attempts_time ON attempts(time)")},
        // 2: when PostgreSQL committed a row (NULL: it waits to be shipped).
        {QStringLiteral("ALTER TABLE attempts ADD COLUMN shipped_at TEXT"),
         QStringLiteral("CREATE INDEX attempts_waiting ON attempts(shipped_at) WHERE shipped_at IS NULL"),
         QStringLiteral("CREATE INDEX attempts_serial ON attempts(serial)")},
    };
}

QString historyServerTableSql()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                          "record_id uuid PRIMARY KEY, time timestamptz NOT NULL, source text NOT NULL, "
                          "station_id text NOT NULL, operator text NOT NULL, program_version text NOT NULL, "
                          "tool_version text NOT NULL, image_sha256 text NOT NULL, serial text NOT NULL, "
                          "found_path text NOT NULL, end_path text NOT NULL, product text NOT NULL, "
                          "product_code integer NOT NULL, from_revision text NOT NULL, to_revision text NOT NULL, "
                          "verdict text NOT NULL, reason text NOT NULL, detail text NOT NULL, "
                          "written boolean NOT NULL, seconds double precision NOT NULL, durations jsonb NOT NULL, "
                          "readback_sha256 text NOT NULL, received_at timestamptz NOT NULL DEFAULT now())")
        .arg(QLatin1String(historyServerTable));
}

QString historyServerInsertSql()
{
    const QStringList columns = historyColumns();
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (record_id) DO NOTHING")
        .arg(QLatin1String(historyServerTable), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}
