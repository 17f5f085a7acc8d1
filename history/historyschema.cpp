#include "historyschema.h"

#include "history/historyrow.h"

const char historyServerTable[] = "fw_upgrade_attempts";
const char historyServerSchemaTable[] = "fw_upgrade_schema";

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
        // 3: lot, work order, the serial's attempt number, simulated runs and corrections. The
        // rows already kept get their attempt numbers as the program gives them now.
        {QStringLiteral("ALTER TABLE attempts ADD COLUMN lot TEXT NOT NULL DEFAULT ''"),
         QStringLiteral("ALTER TABLE attempts ADD COLUMN work_order TEXT NOT NULL DEFAULT ''"),
         QStringLiteral("ALTER TABLE attempts ADD COLUMN attempt INTEGER NOT NULL DEFAULT 0"),
         QStringLiteral("ALTER TABLE attempts ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0"),
         QStringLiteral("ALTER TABLE attempts ADD COLUMN corrects TEXT NOT NULL DEFAULT ''"),
         QStringLiteral("UPDATE attempts SET attempt = (SELECT count(*) FROM attempts AS b "
                        "WHERE b.serial = attempts.serial AND b.verdict <> 'refused' "
                        "AND (b.time < attempts.time OR (b.time = attempts.time AND b.rowid <= attempts.rowid))) "
                        "WHERE verdict <> 'refused'"),
         // Each unit's verdicts together, with what the summary reads of them: it reads this
         // index alone, a tenth of the file (it also numbers the attempts).
         QStringLiteral("DROP INDEX attempts_serial"),
         QStringLiteral("CREATE INDEX attempts_unit ON attempts(serial, time, verdict, attempt, simulated, reason, "
                        "lot, station_id)"),
         QStringLiteral("CREATE INDEX attempts_corrects ON attempts(corrects) WHERE corrects <> ''")},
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

QStringList historyServerViews()
{
    return {QStringLiteral("fw_upgrade_verdicts"),
            QStringLiteral("fw_upgrade_yield_daily"),
            QStringLiteral("fw_upgrade_yield_hourly"),
            QStringLiteral("fw_upgrade_failure_reasons_daily"),
            QStringLiteral("fw_upgrade_throughput_hourly"),
            QStringLiteral("fw_upgrade_durations_daily"),
            QStringLiteral("fw_upgrade_latest")};
}

namespace {

QString version(int n)
{
    return QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(QLatin1String(historyServerSchemaTable)).arg(n);
}

// A yield view: the figures of each group of verdicts (fw_upgrade_verdicts' rows) by the given
// columns. A unit's first attempt is looked up once per verdict: first attempts and those of
// them that passed are counted in one sum (passed ones in the upper 32 bits) and split after.
QString yieldView(const QString &name, const QString &groups)
{
    return QStringLiteral(
               "CREATE OR REPLACE VIEW %1 AS SELECT %2, units, attempts, refused, "
               "(firsts %% 4294967296)::bigint AS first_units, div(firsts, 4294967296)::bigint AS first_passed, "
               "last_passed, div(firsts, 4294967296)::float8 / NULLIF((firsts %% 4294967296)::float8, 0) "
               "AS first_pass_yield, last_passed::float8 / NULLIF(units, 0) AS last_pass_yield "
               "FROM (SELECT %2, count(DISTINCT serial) FILTER (WHERE tried) AS units, "
               "count(*) FILTER (WHERE tried) AS attempts, count(*) FILTER (WHERE NOT tried) AS refused, "
               "sum(CASE WHEN first_try THEN CASE WHEN passed THEN 4294967297 ELSE 1 END ELSE 0 END) AS firsts, "
               "count(DISTINCT serial) FILTER (WHERE passed) AS last_passed "
               "FROM fw_upgrade_verdicts GROUP BY %2) AS g")
        .arg(name, groups)
        .replace(QLatin1String("%%"), QLatin1String("%"));
}

} // namespace

QVector<QStringList> historyServerMigrations()
{
    const QString table = QLatin1String(historyServerTable);
    // A record that a later one corrects no longer counts; the correction counts in its place.
    const QString corrected = QStringLiteral("EXISTS (SELECT 1 FROM %1 c WHERE c.corrects <> '' "
                                             "AND c.corrects = %2.record_id::text AND NOT c.simulated)")
                                  .arg(table);
    return {
        // 1: the table (the first shipping program made it so, without a version).
        {historyServerTableSql(), version(1)},
        // 2: the fields of history schema 3, the indexes a line's dashboard reads by, the views.
        {QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS lot text NOT NULL DEFAULT '', "
                        "ADD COLUMN IF NOT EXISTS work_order text NOT NULL DEFAULT '', "
                        "ADD COLUMN IF NOT EXISTS attempt integer NOT NULL DEFAULT 0, "
                        "ADD COLUMN IF NOT EXISTS simulated boolean NOT NULL DEFAULT false, "
                        "ADD COLUMN IF NOT EXISTS corrects text NOT NULL DEFAULT ''")
             .arg(table),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_time ON %1 (time)").arg(table),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_serial_time ON %1 (serial, time)").arg(table),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_station_time ON %1 (station_id, time)").arg(table),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_corrects ON %1 (corrects) WHERE corrects <> ''").arg(table),
         // The UTC day and hour as the views have them: a dashboard's range over a view grouped
         // by them reads only the rows in the range.
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_day ON %1 ((date_trunc('day', time AT TIME ZONE 'UTC') "
                        "AT TIME ZONE 'UTC'))")
             .arg(table),
         QStringLiteral("CREATE INDEX IF NOT EXISTS %1_hour ON %1 ((date_trunc('hour', time AT TIME ZONE 'UTC') "
                        "AT TIME ZONE 'UTC'))")
             .arg(table),
         // One row per verdict that counts: not simulated, not corrected. day and hour are UTC;
         // tried: the unit was attempted (refused units were not); first_try: the unit's first
         // attempt on the line.
         QStringLiteral(
             "CREATE OR REPLACE VIEW fw_upgrade_verdicts AS "
             "SELECT a.record_id, a.time, a.station_id, a.operator, a.serial, a.product, a.product_code, "
             "a.from_revision, a.to_revision, a.verdict, a.reason, a.detail, a.seconds, a.durations, a.lot, "
             "a.work_order, a.attempt, a.image_sha256, "
             "(a.time AT TIME ZONE 'UTC')::date AS day, "
             "date_trunc('day', a.time AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS day_start, "
             "date_trunc('hour', a.time AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS hour, "
             "a.verdict <> 'refused' AS tried, "
             "a.verdict IN ('upgraded', 'up-to-date') AS passed, "
             "a.verdict <> 'refused' AND NOT EXISTS (SELECT 1 FROM %1 b WHERE b.serial = a.serial "
             "AND b.verdict <> 'refused' AND NOT b.simulated AND (b.time, b.record_id) < (a.time, a.record_id) "
             "AND NOT %2) AS first_try "
             "FROM %1 a WHERE NOT a.simulated AND NOT %3")
             .arg(table, QString(corrected).arg(QStringLiteral("b")), QString(corrected).arg(QStringLiteral("a"))),
         yieldView(QStringLiteral("fw_upgrade_yield_daily"),
                   QStringLiteral("day, day_start, station_id, product, lot")),
         yieldView(QStringLiteral("fw_upgrade_yield_hourly"), QStringLiteral("hour, station_id, product, lot")),
         QStringLiteral("CREATE OR REPLACE VIEW fw_upgrade_failure_reasons_daily AS "
                        "SELECT day, day_start, station_id, product, lot, reason, count(*) AS failures, "
                        "count(DISTINCT serial) AS units "
                        "FROM fw_upgrade_verdicts WHERE tried AND NOT passed "
                        "GROUP BY day, day_start, station_id, product, lot, reason"),
         QStringLiteral("CREATE OR REPLACE VIEW fw_upgrade_throughput_hourly AS "
                        "SELECT hour, station_id, product, lot, "
                        "count(DISTINCT serial) FILTER (WHERE tried) AS units, "
                        "count(DISTINCT serial) FILTER (WHERE passed) AS passed_units, "
                        "count(*) FILTER (WHERE tried) AS attempts, count(*) FILTER (WHERE NOT tried) AS refused "
                        "FROM fw_upgrade_verdicts GROUP BY hour, station_id, product, lot"),
         // Per phase of durations, and "total" for the whole attempt; values that are no
         // number are left out.
         QStringLiteral("CREATE OR REPLACE VIEW fw_upgrade_durations_daily AS "
                        "SELECT v.day, v.day_start, v.station_id, v.product, d.phase, count(*) AS attempts, "
                        "percentile_cont(0.5) WITHIN GROUP (ORDER BY d.seconds) AS p50, "
                        "percentile_cont(0.9) WITHIN GROUP (ORDER BY d.seconds) AS p90, "
                        "percentile_cont(0.95) WITHIN GROUP (ORDER BY d.seconds) AS p95, "
                        "max(d.seconds) AS max "
                        "FROM fw_upgrade_verdicts v CROSS JOIN LATERAL ("
                        "SELECT e.key AS phase, (e.value #>> '{}')::float8 AS seconds FROM jsonb_each(v.durations) e "
                        "WHERE jsonb_typeof(e.value) = 'number' "
                        "UNION ALL SELECT 'total', v.seconds) d "
                        "WHERE v.tried GROUP BY v.day, v.day_start, v.station_id, v.product, d.phase"),
         QStringLiteral("CREATE OR REPLACE VIEW fw_upgrade_latest AS "
                        "SELECT DISTINCT ON (serial) serial, time, station_id, product, lot, work_order, verdict, "
                        "reason, to_revision, record_id, count(*) OVER (PARTITION BY serial) AS attempts "
                        "FROM fw_upgrade_verdicts WHERE tried ORDER BY serial, time DESC, record_id DESC"),
         version(2)},
    };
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
