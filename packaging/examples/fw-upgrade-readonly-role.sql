-- The role a line's dashboards read the firmware upgrade history through: SELECT on the table
-- of verdicts and on its views, nothing else. Run it as the table's owner once a station has
-- shipped (the views are made then), and again after a program update brought new views:
--
--   psql -v ON_ERROR_STOP=1 -d line -f fw-upgrade-readonly-role.sql
--
-- Then give a login role to the dashboard, a member of this one, its password set by psql's
-- \password (never written into a file):
--
--   CREATE ROLE grafana LOGIN IN ROLE fw_upgrade_reader;
--   \password grafana

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'fw_upgrade_reader') THEN
        CREATE ROLE fw_upgrade_reader NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT;
    END IF;
END
$$;

GRANT USAGE ON SCHEMA public TO fw_upgrade_reader;
GRANT SELECT ON fw_upgrade_attempts, fw_upgrade_verdicts, fw_upgrade_yield_daily, fw_upgrade_yield_hourly,
    fw_upgrade_failure_reasons_daily, fw_upgrade_throughput_hourly, fw_upgrade_durations_daily, fw_upgrade_latest
    TO fw_upgrade_reader;
-- Its sessions are read-only even where a grant goes further by mistake.
ALTER ROLE fw_upgrade_reader SET default_transaction_read_only = on;
