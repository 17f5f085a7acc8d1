#!/usr/bin/env python3
"""The service station against 1, 2, 4 and 8 emulated bootloaders with the part's timing.

Each run seeds a fresh bus (every device an R20 with firmware 2.13.0, knob timing=1, back on
the bus 2 s after its write), starts `vantoro-fw-upgrade --station --json --verbose` with
libemudfu preloaded and measures:

  wall       from the start of the program to its last "device" record (the last verdict)
  cpu_own    the program's own CPU time (user + system, all its threads), per device
  cpu_tool   the CPU time of the dfu-util runs it started (its reaped children), per device
  peak_rss   the program's peak resident memory (VmHWM)
  transfers  its dfu-util runs that read or write a device (-U, -D: the "Start" lines of its
             --verbose log), per device
  listings   its dfu-util list runs, per device: every run that opens the emulated bus counts
             one bus enumeration (the state folder's `enumerations`); list runs are those less
             the transfers (the list run is the one run the log leaves out)

and checks that every device was upgraded, that its flash holds the carried image and that
every write named the port and serial of one device (no cross-writes). Device counts are
run alternately, `--runs` times each; `--jobs-sweep` adds one run of eight devices with
--jobs 1, 2 and 4. Prints one line per run and a Markdown table at the end (also written to
--table). Decides nothing: timing is no test.

With --history-modes (for example off,on,ship) it runs instead eight devices (--history-devices)
with the history off (a --history-db that cannot be made: the station goes on without it), on
(a fresh SQLite file) and shipping (--watch --ship-to the PostgreSQL of the environment's PG*
variables, as pg_virtualenv sets them; the run is ended with SIGTERM after the last verdict),
the modes alternately, and compares wall time and CPU per device with the history off.

With --against-script it measures the station against its floor: for each device count, one
run of the station and one of bench/upgrade_by_hand.sh once per device, all at once (the same
dfu-util command lines, each device named by serial and port, nothing else in between),
alternately, on a freshly seeded bus each; it reports both wall times and CPU times (the
program's own; its dfu-util runs; the scripts' whole), and their ratios.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def folder_of(root, index):
    if index <= 1:
        return root
    return os.path.join(root, "second" if index == 2 else "dev%d" % index)


def default_serial(index):
    return "%012X" % (0x3574364C3033 + index)


def seed_bus(root, count, make_firmware):
    os.makedirs(root)
    with open(os.path.join(root, "devices"), "w") as f:
        f.write(str(count))
    for index in range(1, count + 1):
        folder = folder_of(root, index)
        os.makedirs(folder, exist_ok=True)
        subprocess.run([make_firmware, "--otp-block", os.path.join(folder, "otp.bin")], check=True)
        subprocess.run([make_firmware, "--revision", "2.13.0", os.path.join(folder, "flash.bin")], check=True)
        for knob, value in (("serial", default_serial(index)), ("timing", "1"), ("absence_ms", "2000")):
            with open(os.path.join(folder, knob), "w") as f:
                f.write(value)


def proc_stat(pid):
    """utime, stime, cutime, cstime in seconds (also readable for a zombie)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return [int(v) / TICK for v in fields[11:15]]


def vm_hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(args, count, jobs, scratch, label, history=None):
    bus = os.path.join(scratch, "bus-" + label)
    seed_bus(bus, count, args.make_firmware)
    env = {k: v for k, v in os.environ.items() if not k.startswith("EMUDFU_")}
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    tmp = os.path.join(scratch, "tmp-" + label)
    runtime = os.path.join(scratch, "runtime-" + label)
    os.makedirs(tmp)
    os.makedirs(runtime, mode=0o700)
    env.update(LD_PRELOAD=args.preload, EMUDFU_STATE_DIR=bus, TMPDIR=tmp, XDG_RUNTIME_DIR=runtime,
               VANTORO_FW_UPGRADE_LOCK_DIR=os.path.join(runtime, "locks"))
    command = [args.program, "--station", "--json", "--verbose", "--jobs", str(jobs)]
    watching = False
    if history == "off":
        blocker = os.path.join(scratch, "no-history-" + label)
        open(blocker, "w").close()  # a file where the history's folder would be
        command += ["--history-db", os.path.join(blocker, "history.sqlite")]
    elif history in ("on", "ship"):
        command += ["--history-db", os.path.join(scratch, "history-" + label + ".sqlite")]
    if history == "ship":
        conninfo = "host=%s port=%s dbname=%s" % (os.environ["PGHOST"], os.environ["PGPORT"],
                                                  os.environ.get("PGDATABASE", "postgres"))
        command += ["--watch", "--ship-to", conninfo]
        watching = True
    errors_path = os.path.join(scratch, "stderr-" + label)
    with open(errors_path, "w") as errors:
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=errors)
        last_verdict = None
        records = []
        peak = 0
        os.set_blocking(process.stdout.fileno(), False)
        pending = b""
        while True:
            chunk = None
            try:
                chunk = process.stdout.read()
            except BlockingIOError:
                pass
            if chunk:
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    record = json.loads(line)
                    records.append(record)
                    if record.get("record") == "device":
                        last_verdict = time.monotonic()
                        verdicts_seen = sum(1 for r in records if r.get("record") == "device")
                        if watching and verdicts_seen == count:
                            process.send_signal(signal.SIGTERM)
            peak = max(peak, vm_hwm_kb(process.pid))
            # Ended (a zombie): read its times before it is reaped.
            info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            if info is not None:
                break
            time.sleep(0.02)
        utime, stime, cutime, cstime = proc_stat(process.pid)
        rest = process.stdout.read() or b""
        for line in (pending + rest).split(b"\n"):
            if line.strip():
                records.append(json.loads(line))
                if records[-1].get("record") == "device":
                    last_verdict = time.monotonic()
        status = process.wait()

    verdicts = [r for r in records if r.get("record") == "device"]
    upgraded = sum(1 for r in verdicts if r.get("verdict") == "upgraded")
    image = open(args.image, "rb").read()
    flashes_ok = all(open(os.path.join(folder_of(bus, k), "flash.bin"), "rb").read(len(image)) == image
                     for k in range(1, count + 1))
    # Every write names the port and the serial of one and the same device.
    writes = 0
    cross = 0
    transfers = 0
    start_line = re.compile(r'^Start\s+"[^"]*" \((.*)\)$')
    for line in open(errors_path, errors="replace"):
        match = start_line.match(line.strip())
        if not match:
            continue
        words = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))
        if "-D" in words or "-U" in words:
            transfers += 1
        if "-D" not in words:
            continue
        writes += 1
        serial = words[words.index("-S") + 1] if "-S" in words else ""
        port = words[words.index("-p") + 1] if "-p" in words else ""
        index = int(serial, 16) - 0x3574364C3033 if serial else -1
        if port != "1-%d" % index:
            cross += 1
    try:
        with open(os.path.join(bus, "enumerations")) as f:
            enumerations = int(f.read().strip() or 0)
    except (OSError, ValueError):
        enumerations = 0
    result = {
        "label": label, "devices": count, "jobs": jobs, "status": status,
        "wall": (last_verdict - start) if last_verdict else float("nan"),
        "cpu_own": (utime + stime) / count, "cpu_tool": (cutime + cstime) / count,
        "peak_rss_mib": peak / 1024.0, "upgraded": upgraded, "flashes_ok": flashes_ok,
        "writes": writes, "cross_writes": cross,
        "transfers": transfers / count, "listings": (enumerations - transfers) / count,
        "list_runs": enumerations - transfers, "history": history,
        "history_error": "History:" in open(errors_path, errors="replace").read(),
    }
    shutil.rmtree(bus, ignore_errors=True)
    return result


def script_run(args, count, scratch, label):
    """Every device upgraded by its own copy of upgrade_by_hand.sh, all at once."""
    bus = os.path.join(scratch, "bus-" + label)
    seed_bus(bus, count, args.make_firmware)
    env = {k: v for k, v in os.environ.items() if not k.startswith("EMUDFU_")}
    env.update(EMUDFU_PRELOAD=args.preload, EMUDFU_STATE_DIR=bus)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "upgrade_by_hand.sh")
    processes = []
    start = time.monotonic()
    for index in range(1, count + 1):
        work = os.path.join(scratch, "%s-work%d" % (label, index))
        os.makedirs(work)
        shutil.copy(args.image, os.path.join(work, "firmware.bin"))
        # Listing while the device restarts as often as the station does (every 100 ms).
        env_one = dict(env, BENCH_SERIAL=default_serial(index), BENCH_PORT="1-%d" % index, BENCH_POLL_MS="100")
        processes.append(subprocess.Popen(["bash", script, args.tool, work, os.path.join(work, "commands.log")],
                                          env=env_one, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    cpu = 0.0
    failed = 0
    pending = {p.pid: p for p in processes}
    end = start
    while pending:
        pid, status, usage = os.wait4(-1, 0)
        if pid in pending:
            del pending[pid]
            end = time.monotonic()
            cpu += usage.ru_utime + usage.ru_stime
            failed += 1 if status != 0 else 0
    image = open(args.image, "rb").read()
    flashes_ok = all(open(os.path.join(folder_of(bus, k), "flash.bin"), "rb").read(len(image)) == image
                     for k in range(1, count + 1))
    shutil.rmtree(bus, ignore_errors=True)
    return {"devices": count, "wall": end - start, "cpu": cpu / count, "failed": failed, "flashes_ok": flashes_ok}


def against_script(args):
    counts = [int(c) for c in args.counts.split(",")]
    scratch = tempfile.mkdtemp(prefix="station-bench.")
    stations, scripts = [], []
    try:
        for run in range(1, args.runs + 1):
            for count in counts:
                r = one_run(args, count, count, scratch, "n%d-run%d" % (count, run))
                stations.append(r)
                s = script_run(args, count, scratch, "script-n%d-run%d" % (count, run))
                scripts.append(s)
                print("  %d device(s): station %.2f s (own CPU %.3f s/device, dfu-util %.3f s/device), script %.2f s "
                      "(%.3f s CPU/device), %d/%d upgraded by the station, script failures %d" % (
                          count, r["wall"], r["cpu_own"], r["cpu_tool"], s["wall"], s["cpu"], r["upgraded"], count,
                          s["failed"]), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    eight = [r["cpu_own"] for r in stations if r["devices"] == 8]
    lines = [
        "| Devices | Runs | Station: wall time (median) | Script: wall time (median) | Station / script | "
        "Station CPU per device: program; dfu-util | Script CPU per device (all) | Station CPU / script CPU | "
        "Program CPU per device vs. 8 devices | All upgraded, flashes hold the image |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for count in counts:
        st = [r for r in stations if r["devices"] == count]
        sc = [r for r in scripts if r["devices"] == count]
        wall_st = statistics.median(r["wall"] for r in st)
        wall_sc = statistics.median(r["wall"] for r in sc)
        own = statistics.median(r["cpu_own"] for r in st)
        tool = statistics.median(r["cpu_tool"] for r in st)
        script_cpu = statistics.median(r["cpu"] for r in sc)
        ok = all(r["upgraded"] == count and r["flashes_ok"] for r in st) and all(
            r["failed"] == 0 and r["flashes_ok"] for r in sc)
        vs_eight = "%.2f" % (own / statistics.median(eight)) if eight else "-"
        lines.append("| %d | %d | %.2f s | %.2f s | %.2f | %.0f ms; %.0f ms | %.0f ms | %.2f | %s | %s |" % (
            count, len(st), wall_st, wall_sc, wall_st / wall_sc, 1000 * own, 1000 * tool, 1000 * script_cpu,
            (own + tool) / script_cpu, vs_eight, "yes" if ok else "**no**"))
    table = "\n".join(lines)
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table + "\n")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--make-firmware", required=True)
    parser.add_argument("--image", required=True, help="the carried raw image")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--counts", default="1,2,4,8")
    parser.add_argument("--jobs", type=int, default=8, help="--jobs of the device-count runs")
    parser.add_argument("--jobs-sweep", action="store_true")
    parser.add_argument("--table", help="also write the Markdown table here")
    parser.add_argument("--history-modes", help="compare the history: off,on,ship (ship needs PGHOST, PGPORT)")
    parser.add_argument("--history-devices", type=int, default=8)
    parser.add_argument("--against-script", action="store_true",
                        help="each device count against upgrade_by_hand.sh once per device, all at once")
    parser.add_argument("--tool", default="/usr/bin/dfu-util", help="the dfu-util the scripts run")
    args = parser.parse_args()
    if args.history_modes:
        return compare_history(args)
    if args.against_script:
        return against_script(args)

    counts = [int(c) for c in args.counts.split(",")]
    scratch = tempfile.mkdtemp(prefix="station-bench.")
    results = []
    try:
        for run in range(1, args.runs + 1):
            for count in counts:
                r = one_run(args, count, args.jobs, scratch, "n%d-run%d" % (count, run))
                results.append(r)
                print("  %(devices)d device(s), --jobs %(jobs)d: last verdict after %(wall).2f s, "
                      "own CPU %(cpu_own).3f s/device, tool CPU %(cpu_tool).3f s/device, peak %(peak_rss_mib).1f MiB, "
                      "tool runs per device: %(transfers).1f transfers, %(listings).2f listings (%(list_runs)d in all), "
                      "%(upgraded)d upgraded, %(writes)d writes, %(cross_writes)d cross-writes, exit %(status)d" % r,
                      flush=True)
        if args.jobs_sweep:
            for jobs in (1, 2, 4):
                r = one_run(args, 8, jobs, scratch, "sweep-j%d" % jobs)
                results.append(r)
                print("  8 devices, --jobs %(jobs)d: last verdict after %(wall).2f s" % r, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    base = [r for r in results if r["devices"] == min(counts) and r["jobs"] == args.jobs]
    base_wall = statistics.median(r["wall"] for r in base)
    base_transfers = statistics.median(r["transfers"] for r in base)
    base_listings = statistics.median(r["listings"] for r in base)
    base_cpu = statistics.median(r["cpu_own"] for r in base)
    lines = [
        "| Devices | --jobs | Runs | Wall time to the last verdict (median) | vs. one device | "
        "dfu-util runs per device: transfers; listings | vs. one device (all runs) | "
        "Program CPU per device | vs. one device | dfu-util CPU per device | Peak memory | "
        "All upgraded, flashes hold the image, no cross-writes |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    groups = []
    for r in results:
        key = (r["devices"], r["jobs"])
        if key not in groups:
            groups.append(key)
    for devices, jobs in groups:
        group = [r for r in results if r["devices"] == devices and r["jobs"] == jobs]
        wall = statistics.median(r["wall"] for r in group)
        ok = all(r["upgraded"] == devices and r["flashes_ok"] and r["cross_writes"] == 0
                 and r["writes"] == devices and r["status"] == 0 for r in group)
        transfers = statistics.median(r["transfers"] for r in group)
        listings = statistics.median(r["listings"] for r in group)
        cpu = statistics.median(r["cpu_own"] for r in group)
        lines.append("| %d | %d | %d | %.2f s (%.2f to %.2f) | %.2f | %.1f; %.2f | %.2f | %.0f ms | %.2f | %.0f ms "
                     "| %.1f MiB | %s |" % (
                         devices, jobs, len(group), wall, min(r["wall"] for r in group),
                         max(r["wall"] for r in group), wall / base_wall, transfers, listings,
                         (transfers + listings) / (base_transfers + base_listings), 1000 * cpu, cpu / base_cpu,
                         1000 * statistics.median(r["cpu_tool"] for r in group),
                         max(r["peak_rss_mib"] for r in group), "yes" if ok else "**no**"))
    table = "\n".join(lines)
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table + "\n")
    return 0


def compare_history(args):
    modes = args.history_modes.split(",")
    count = args.history_devices
    scratch = tempfile.mkdtemp(prefix="station-bench.")
    results = []
    try:
        for run in range(1, args.runs + 1):
            for mode in modes:
                r = one_run(args, count, args.jobs, scratch, "h%s-run%d" % (mode, run), history=mode)
                results.append(r)
                print("  history %(history)s, %(devices)d device(s): last verdict after %(wall).2f s, own CPU "
                      "%(cpu_own).3f s/device, %(upgraded)d upgraded, history line on stderr: %(history_error)s, "
                      "exit %(status)d" % r, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    names = {"off": "off", "on": "on (SQLite)", "ship": "on, shipped to a local PostgreSQL (--watch --ship-to)"}
    base = [r for r in results if r["history"] == "off"]
    base_wall = statistics.median(r["wall"] for r in base)
    base_cpu = statistics.median(r["cpu_own"] for r in base)
    lines = [
        "| History (%d devices) | Runs | Wall time to the last verdict (median) | vs. off | Program CPU per device "
        "(median) | vs. off | All upgraded |" % count,
        "|---|---|---|---|---|---|---|",
    ]
    for mode in modes:
        group = [r for r in results if r["history"] == mode]
        wall = statistics.median(r["wall"] for r in group)
        cpu = statistics.median(r["cpu_own"] for r in group)
        ok = all(r["upgraded"] == count and r["flashes_ok"] and r["cross_writes"] == 0 for r in group)
        lines.append("| %s | %d | %.2f s (%.2f to %.2f) | %.2f | %.0f ms | %.2f | %s |" % (
            names.get(mode, mode), len(group), wall, min(r["wall"] for r in group), max(r["wall"] for r in group),
            wall / base_wall, 1000 * cpu, cpu / base_cpu, "yes" if ok else "**no**"))
    table = "\n".join(lines)
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
