#!/usr/bin/env python3
"""The history's summary and the line dashboard's queries on a history of many verdicts.

Fills a history with --rows generated verdicts (bench/make_history.py: 30 days, 8 stations)
unless --history names one already filled, then measures, each --runs times (median):

  summary    `vantoro-fw-upgrade --history --summary` over the whole history, over its last
             day (--since), of one lot and of one station: the program's wall time, start-up
             included
  dashboard  with the environment's PostgreSQL (PG* variables, as pg_virtualenv sets them):
             the program makes the table and views (--ship-history of one row), the history's
             rows are loaded with psql's \\copy and ANALYZEd, and every query of the installed
             dashboard (panels and variables) runs with Grafana's macros expanded for the
             dashboard's default range (today: the last day up to the last verdict) and for
             the last 7 days, every station, product and lot chosen; the server's execution
             time as psql's \\timing reports it

Prints one line per measurement and a Markdown table (also written to --table). Decides
nothing: timing is no test.
"""
import argparse
import csv
import json
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = ("record_id time source station_id operator program_version tool_version image_sha256 serial "
           "found_path end_path product product_code from_revision to_revision verdict reason detail written "
           "seconds durations readback_sha256 lot work_order attempt simulated corrects").split()


def run_program(program, args):
    start = time.perf_counter()
    done = subprocess.run([program] + args, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s %s failed: %s" % (program, " ".join(args), done.stderr))
    return elapsed, done.stdout


def psql(sql, timing=False):
    args = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-A", "-t"]
    if timing:
        args += ["-c", "\\timing on"]
    done = subprocess.run(args + ["-c", sql], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("psql failed: %s\n%s" % (done.stderr, sql))
    if timing:
        found = re.findall(r"Time: ([\d.]+) ms", done.stdout)
        return float(found[-1]) / 1000.0
    return done.stdout


def expand(sql, start, end, stations, products, lots):
    quoted = lambda values: ",".join("'%s'" % v.replace("'", "''") for v in values)
    sql = re.sub(r"\$__timeFilter\(([a-z_.]+)\)", r"\1 BETWEEN '%s' AND '%s'" % (start, end), sql)
    sql = sql.replace("$__timeFrom()", "'%s'" % start).replace("$__timeTo()", "'%s'" % end)
    return (sql.replace("$station", quoted(stations)).replace("$product", quoted(products))
            .replace("$lot", quoted(lots)).replace("$plan", "60"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--history", help="a history already filled (else one is made in a scratch folder)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--table", help="also write the Markdown table here")
    parser.add_argument("--load-only", action="store_true",
                        help="only load the rows into the PostgreSQL of the environment (to look at them)")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="history-bench-")
    history = args.history
    if not history:
        history = os.path.join(scratch, "history.sqlite")
        run_program(args.program, ["--history", "--history-db", history])
        subprocess.run([sys.executable, os.path.join(HERE, "make_history.py"), history, "--rows", str(args.rows),
                        "--days", "30", "--stations", "8"], check=True)
    db = sqlite3.connect(history)
    rows, last, first_lot = db.execute("SELECT count(*), max(time), min(lot) FROM attempts").fetchone()
    last_day = last[:10]
    print("history %s: %d rows, the last at %s" % (history, rows, last))
    results = []

    summaries = [] if args.load_only else [("--summary, every row", []), ("--summary --since the last day", ["--since", last_day]),
                 ("--summary --lot (one lot)", ["--lot", first_lot]),
                 ("--summary --station-id (one of 8)", ["--station-id", "line-1"])]
    for name, extra in summaries:
        times = []
        for _ in range(args.runs):
            elapsed, _ = run_program(args.program, ["--history", "--summary", "--history-db", history] + extra)
            times.append(elapsed)
        results.append(("summary", name, statistics.median(times), max(times)))
        print("%-60s median %.3f s, slowest %.3f s" % (name, results[-1][2], results[-1][3]))

    if os.environ.get("PGHOST"):
        one = os.path.join(scratch, "one.sqlite")
        run_program(args.program, ["--history", "--history-db", one])
        one_db = sqlite3.connect(one)
        psql("DROP TABLE IF EXISTS fw_upgrade_attempts, fw_upgrade_schema CASCADE")
        # One shipped row makes the table and its views as the program has them.
        one_db.execute("ATTACH DATABASE ? AS big", (history,))
        one_db.execute("INSERT INTO attempts (%s) SELECT %s FROM big.attempts WHERE simulated = 0 LIMIT 1"
                       % (", ".join(COLUMNS), ", ".join(COLUMNS)))
        one_db.commit()
        one_db.close()
        run_program(args.program, ["--ship-history", "host=%s port=%s dbname=%s" % (
            os.environ["PGHOST"], os.environ["PGPORT"], os.environ.get("PGDATABASE", "postgres")),
            "--history-db", one])
        path = os.path.join(scratch, "rows.csv")
        with open(path, "w", newline="") as f:
            out = csv.writer(f)
            for row in db.execute("SELECT %s FROM attempts WHERE simulated = 0 LIMIT -1 OFFSET 0"
                                  % ", ".join(COLUMNS)):
                row = list(row)
                row[COLUMNS.index("written")] = "true" if row[COLUMNS.index("written")] else "false"
                row[COLUMNS.index("simulated")] = "false"
                out.writerow(row)
        psql("TRUNCATE fw_upgrade_attempts")
        start = time.perf_counter()
        psql("\\copy fw_upgrade_attempts (%s) FROM '%s' WITH (FORMAT csv, NULL '\\N')" % (", ".join(COLUMNS), path))
        psql("ANALYZE fw_upgrade_attempts")
        print("loaded %s rows into PostgreSQL in %.1f s" % (psql("SELECT count(*) FROM fw_upgrade_attempts").strip(),
                                                             time.perf_counter() - start))
        if args.load_only:
            return
        stations = psql("SELECT DISTINCT station_id FROM fw_upgrade_attempts").split()
        products = psql("SELECT DISTINCT product FROM fw_upgrade_attempts").split()
        lots = psql("SELECT DISTINCT lot FROM fw_upgrade_attempts").split()
        with open(os.path.join(HERE, "..", "packaging", "examples", "grafana", "dashboards",
                               "fw-upgrade-line.json")) as f:
            dashboard = json.load(f)
        queries = []
        for panel in dashboard["panels"]:
            for target in panel["targets"]:
                queries.append(("%s/%s" % (panel["title"], target["refId"]), target["rawSql"]))
        for variable in dashboard["templating"]["list"]:
            if variable["type"] == "query":
                queries.append(("variable " + variable["name"], variable["query"]))
        end = last.replace(".000Z", "Z")
        ranges = [("today", last_day + "T00:00:00Z", end)]
        week_start = time.strftime("%Y-%m-%dT00:00:00Z", time.gmtime(
            time.mktime(time.strptime(last_day, "%Y-%m-%d")) - 6 * 86400))
        ranges.append(("7 days", week_start, end))
        for range_name, range_start, range_end in ranges:
            for name, sql in queries:
                expanded = expand(sql, range_start, range_end, stations, products, lots)
                if range_name != "today" and name.startswith("variable"):
                    continue
                times = [psql(expanded, timing=True) for _ in range(args.runs)]
                label = name if name.startswith("variable") else "%s (%s)" % (name, range_name)
                results.append(("dashboard", label, statistics.median(times), max(times)))
                print("%-60s median %.3f s, slowest %.3f s" % (label, results[-1][2], results[-1][3]))
    else:
        print("no PostgreSQL (PGHOST): the dashboard's queries are not measured; run under pg_virtualenv")

    lines = ["| What | On | Median | Slowest |", "|---|---|---|---|"]
    for kind, name, med, worst in results:
        lines.append("| %s | %s | %.3f s | %.3f s |" % (name, kind, med, worst))
    table = "\n".join(lines) + "\n"
    print()
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
