#!/usr/bin/env python3
"""Fills a history file with generated verdicts of a line, for the benchmark and for a look at
the summary and its page.

The file is made by the program first (`vantoro-fw-upgrade --history --history-db FILE`), so
it has the program's schema; the rows are added here as a station keeps them: UTC times in
order, one UUID per verdict, attempts numbered per serial (a refused unit is no attempt).
Units go through --stations stations over --days days; about 6 % fail their first attempt
(a few reasons, some more frequent), most of those pass a retry, 2 % are refused, 0.5 % come
from simulated runs. Deterministic for one --seed.
"""
import argparse
import datetime
import json
import random
import sqlite3
import uuid

COLUMNS = ("record_id time source station_id operator program_version tool_version image_sha256 serial "
           "found_path end_path product product_code from_revision to_revision verdict reason detail written "
           "seconds durations readback_sha256 lot work_order attempt simulated corrects").split()

REASONS = [("write-failed", 5), ("not-back", 3), ("readback-differs", 2), ("no-answer", 1), ("removed", 1),
           ("check-failed", 1)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--stations", type=int, default=4)
    parser.add_argument("--end", default="2026-12-17T16:00:00", help="UTC time of the last verdict")
    parser.add_argument("--seed", type=int, default=36)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    end = datetime.datetime.fromisoformat(args.end).replace(tzinfo=datetime.timezone.utc)
    start = end - datetime.timedelta(days=args.days)
    step = (end - start) / max(1, args.rows)
    reasons = [r for r, weight in REASONS for _ in range(weight)]
    image = "ab" * 32
    db = sqlite3.connect(args.database)
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version != 3:
        raise SystemExit(f"{args.database}: schema version {version}; let the program make the file first")
    rows = []
    pending = []  # units to try again: (serial, lot, station)
    attempts = {}
    serial_number = 0
    for i in range(args.rows):
        when = start + step * i
        if pending and rng.random() < 0.6:
            serial, lot, station = pending.pop(0)
        else:
            serial_number += 1
            serial = "%012X" % (0x3574364C0000 + serial_number)
            lot = "L%s-%d" % (when.strftime("%m%d"), rng.randrange(2))
            station = "line-%d" % (1 + rng.randrange(args.stations))
        simulated = rng.random() < 0.005
        roll = rng.random()
        tried_before = attempts.get((serial, simulated), 0)
        if tried_before == 0 and roll < 0.02:
            verdict, reason = "refused", rng.choice(["other-product", "unusable-serial", "busy"])
        elif roll < (0.08 if tried_before == 0 else 0.25):
            verdict, reason = "failed", rng.choice(reasons)
            if tried_before < 3:
                pending.append((serial, lot, station))
        else:
            verdict, reason = ("up-to-date" if roll > 0.97 else "upgraded"), ""
        attempt = 0
        if verdict != "refused":
            attempt = tried_before + 1
            attempts[(serial, simulated)] = attempt
        write = round(rng.uniform(7.5, 9.5), 3) if verdict != "refused" else 0.0
        durations = {"waiting": 0.0, "identify": round(rng.uniform(0.2, 0.6), 3), "write": write,
                     "restart": round(rng.uniform(1.5, 2.5), 3) if write else 0.0,
                     "verify": round(rng.uniform(1.0, 1.6), 3) if write else 0.0}
        rows.append((str(uuid.UUID(int=rng.getrandbits(128), version=4)),
                     when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (when.microsecond // 1000),
                     "station", station, "anna", "1.0.0", "dfu-util 0.11", image, serial, "1-1.2", "1-1.2", "R20",
                     140, "2.13.0", "2.14.0" if verdict in ("upgraded", "up-to-date") else "", verdict, reason, "",
                     1 if write else 0, round(sum(durations.values()), 3), json.dumps(durations, separators=(",", ":")),
                     image if verdict == "upgraded" else "", lot, "WO-%s" % lot, attempt, 1 if simulated else 0, ""))
        if len(rows) >= 50000:
            insert(db, rows)
            rows = []
    insert(db, rows)
    db.close()


def insert(db, rows):
    if rows:
        db.executemany("INSERT INTO attempts (%s) VALUES (%s)" % (", ".join(COLUMNS), ", ".join("?" * len(COLUMNS))),
                       rows)
        db.commit()


if __name__ == "__main__":
    main()
