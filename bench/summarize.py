#!/usr/bin/python3
"""Reads the raw results tools/bench.sh left in its output folder, prints the ratios (each
on its own line) and where the time goes, writes the markdown table and puts it into the
README between its bench-results markers.

    summarize.py <output folder> <results.md> [README.md]
"""
import os
import re
import statistics
import sys
import time

TARGETS = {"realistic": 1.05, "instant": 1.3, "startup": 1.5}
MODES = [("realistic", "realistic timing"), ("instant", "instant device")]

# Steps of one upgrade: (label, program's span, script's span); spans are pairs of marks,
# "click"/"start" being 0 and "done" the total.
STEPS = [
    ("before the download", ("click", "download_started"), ("start", "identified")),
    ("download", ("download_started", "download_ended"), ("identified", "download_ended")),
    ("until the device is listed again", ("download_ended", "device_back"), ("download_ended", "device_back")),
    ("identity block and header", ("device_back", "device_read"), ("device_back", "device_read")),
    ("until the read-back starts", ("device_read", "readback_started"), None),
    ("read-back and comparison", ("readback_started", "readback_compared"), ("device_read", "readback_compared")),
    ("until the flow says Done", ("readback_compared", "done"), None),
]


def read_lines(path):
    with open(path) as file:
        return [line.split() for line in file if line.strip()]


def runs(folder, prefix):
    """Numbered result files prefix-1.out, prefix-2.out, ... in order."""
    found = []
    for name in os.listdir(folder):
        match = re.fullmatch(re.escape(prefix) + r"-(\d+)\.out", name)
        if match:
            found.append((int(match.group(1)), os.path.join(folder, name)))
    return [path for _, path in sorted(found)]


def program_run(path):
    marks = {"click": 0.0}
    for words in read_lines(path):
        if words[0] == "upgrade_ms" and words[1] == "1":
            marks["done"] = float(words[2])
        elif words[0] == "phase_ms" and words[1] == "1":
            marks[words[2]] = float(words[3])
        elif words[0] == "cpu_ms" and words[1] == "1":
            marks["cpu_gui"], marks["cpu_worker"] = float(words[3]), float(words[5])
    return marks


def script_run(path):
    marks = {"start": 0.0}
    for words in read_lines(path):
        if words[0] == "script_ms":
            marks["done"] = float(words[1])
        elif words[0] == "phase_ms":
            marks[words[1]] = float(words[2])
    return marks


def span(marks, pair):
    if pair is None:
        return 0.0
    return marks[pair[1]] - marks[pair[0]]


def count(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def fmt_s(ms):
    return f"{ms / 1000:.2f} s"


def fmt_ms(ms):
    return f"{ms:.0f} ms" if ms >= 100 else f"{ms:.1f} ms"


def upgrade_results(folder, mode):
    programs = [program_run(path) for path in runs(folder, f"upgrade-{mode}-program")]
    scripts = [script_run(path) for path in runs(folder, f"upgrade-{mode}-script")]
    count = min(len(programs), len(scripts))
    if count == 0:
        return None
    programs, scripts = programs[:count], scripts[:count]
    ratios = [p["done"] / s["done"] for p, s in zip(programs, scripts)]
    # Without the identification the script does before its download (the program did it
    # before the click): the stricter comparison.
    strict = [p["done"] / (s["done"] - s["identified"]) for p, s in zip(programs, scripts)]
    steps = [(label,
              statistics.median(span(p, pspan) for p in programs),
              statistics.median(span(s, sspan) for s in scripts))
             for label, pspan, sspan in STEPS]
    return {
        "runs": count,
        "program": statistics.median(p["done"] for p in programs),
        "script": statistics.median(s["done"] for s in scripts),
        "ratios": ratios,
        "strict": strict,
        "steps": steps,
        "cpu_gui": statistics.median(p.get("cpu_gui", 0.0) for p in programs),
        "cpu_worker": statistics.median(p.get("cpu_worker", 0.0) for p in programs),
    }


def normalized(message):
    """A log message without the run's own folders, to match it across runs."""
    message = re.sub(r"[^\s\"']*/upgrade_\w{6}", "<work>", message)
    message = re.sub(r"[^\s\"']*/vantoro-bench\.\w+[^\s\"']*", "<scratch>", message)
    return message[:100]


def log_lines(path, process_start):
    """A run's log lines as {message: (ms since the run's start, line number)}, first
    occurrence of each."""
    lines = {}
    if not os.path.exists(path):
        return lines
    with open(path, errors="replace") as file:
        for number, line in enumerate(file):
            match = re.match(r"\s*(\d+\.\d{3}) (.*)", line)
            if match:
                lines.setdefault(normalized(match.group(2)),
                                 (float(match.group(1)) * 1000 - process_start, number))
    return lines


def median_timeline(runs, mapped):
    """The median time of each log message that most runs logged, up to the median map and
    a few messages after it."""
    at = {}
    for lines in runs:
        for message, when in lines.items():
            at.setdefault(message, []).append(when)
    # Ordered by median time, messages of the same millisecond in their logged order.
    timeline = sorted((statistics.median(ms for ms, _ in seen), statistics.median(n for _, n in seen), message)
                      for message, seen in at.items() if len(seen) * 2 > len(runs))
    timeline = [(ms, message) for ms, _, message in timeline]
    before = [entry for entry in timeline if entry[0] <= mapped]
    after = [entry for entry in timeline if entry[0] > mapped][:3]
    return before + [(mapped, "=== the window is mapped (MapNotify) ===")] + after


def startup_results(folder):
    path = os.path.join(folder, "startup.out")
    if not os.path.exists(path):
        return None
    times = {"program": [], "baseline": []}
    sizes = {}
    logs = {"program": [], "baseline": []}
    for words in read_lines(path):
        if words[0] == "startup_ms":
            times[words[1]].append(float(words[2]))
        elif words[0] == "window":
            sizes[words[1]] = words[2]
        elif words[0] == "process_start_monotonic_ms":
            # Each run's log, stamped with the same monotonic clock as its start.
            name, run, start = words[1], words[2], float(words[3])
            logs[name].append(log_lines(os.path.join(folder, f"startup-{name}-{run}.log"), start))
    ratios = [p / b for p, b in zip(times["program"], times["baseline"])]
    if not ratios:
        return None
    return {
        "runs": len(ratios),
        "program": statistics.median(times["program"]),
        "baseline": statistics.median(times["baseline"]),
        "ratio": statistics.median(ratios),
        "ratio_min": min(ratios),
        "ratio_max": max(ratios),
        "sizes": sizes,
        "timelines": {name: median_timeline(logs[name], statistics.median(times[name])) for name in times},
    }


def idle_results(folder):
    values = {}
    for name in ("program", "loop"):
        path = os.path.join(folder, f"idle-{name}.out")
        if not os.path.exists(path):
            return None
        lines = read_lines(path)
        words = lines[0]
        fields = dict(zip(words[2::2], words[3::2]))
        polls = int(fields["polls"])
        values[name] = {
            "polls": polls,
            "cpu_ms": float(fields["cpu_ms"]),
            "user_ms": float(fields.get("user_ms", "nan")),
            "system_ms": float(fields.get("system_ms", "nan")),
            "seconds": float(fields["seconds"]),
            "per_poll": float(fields["cpu_ms"]) / polls if polls else float("nan"),
            "threads": [(words[2], float(words[3])) for words in lines[1:] if words[0] == "thread"],
        }
    values["ratio"] = values["program"]["per_poll"] / values["loop"]["per_poll"]
    return values


def rss_results(folder):
    path = os.path.join(folder, "rss.out")
    if not os.path.exists(path):
        return None
    rss = [(words[1], int(words[2])) for words in read_lines(path) if words[0] == "rss_kb"]
    after = [kb for when, kb in rss if when.startswith("upgrade")]
    if not rss or not after:
        return None
    first = after[0]
    flat = all(abs(kb - first) <= 0.10 * first for kb in after)
    return {"values": rss, "first": first, "last": after[-1], "flat": flat, "upgrades": len(after)}


def mb(kb):
    return f"{kb / 1024:.1f} MiB"


def main():
    folder, results_path = sys.argv[1], sys.argv[2]
    readme = sys.argv[3] if len(sys.argv) > 3 else None
    upgrades = {mode: upgrade_results(folder, mode) for mode, _ in MODES}
    startup = startup_results(folder)
    idle = idle_results(folder)
    rss = rss_results(folder)
    commands = ""
    commands_path = os.path.join(folder, "commands.check")
    if os.path.exists(commands_path):
        with open(commands_path) as file:
            commands = file.read().strip()

    info = {}
    info_path = os.path.join(folder, "run.info")
    if os.path.exists(info_path):
        info = {words[0]: " ".join(words[1:]) for words in read_lines(info_path)}
    stamp = time.strftime("%Y-%m-%d")
    heading = (f"Run of {stamp}, commit {info.get('commit', 'unknown')}, {info.get('cpus', '?')} CPUs, "
               f"load average {info.get('load', '?')} at its start.")

    # --- The ratios, each on its own line ---
    print()
    print(heading)
    for mode, title in MODES:
        u = upgrades[mode]
        if u:
            r = u["ratios"]
            print(f"Upgrade ratio program/script, {title} ({count(u['runs'], 'run')}): min {min(r):.2f} "
                  f"median {statistics.median(r):.2f} max {max(r):.2f} (target <= {TARGETS[mode]})")
    if startup:
        print(f"Start-up ratio program/baseline ({count(startup['runs'], 'run')}): median {startup['ratio']:.2f} "
              f"(min {startup['ratio_min']:.2f}, max {startup['ratio_max']:.2f}; target <= {TARGETS['startup']})")
    if idle:
        print(f"Idle polling CPU per poll: program {idle['program']['per_poll']:.2f} ms, "
              f"bash loop {idle['loop']['per_poll']:.2f} ms, ratio program/loop {idle['ratio']:.2f}")
    if rss:
        values = ", ".join(f"{when} {mb(kb)}" for when, kb in rss["values"])
        print(f"RSS: {values}; {'flat' if rss['flat'] else 'NOT flat'} "
              f"(within 10 % of the value after the first upgrade)")

    # --- Where the time goes ---
    for mode, title in MODES:
        u = upgrades[mode]
        if not u:
            continue
        r = u["strict"]
        print(f"\nUpgrade, {title}: program {fmt_s(u['program'])} from the click, script "
              f"{fmt_s(u['script'])} (medians). Ratio against the script without its identification "
              f"before the download: min {min(r):.2f} median {statistics.median(r):.2f} max {max(r):.2f}")
        for label, program_ms, script_ms in u["steps"]:
            print(f"  {label:36} program {fmt_ms(program_ms):>9}   script {fmt_ms(script_ms):>9}")
        print(f"  The program's own CPU from the click to Done: GUI thread {fmt_ms(u['cpu_gui'])}, "
              f"worker thread {fmt_ms(u['cpu_worker'])} (medians)")
    if startup:
        print(f"\nStart-up: program {fmt_ms(startup['program'])}, baseline {fmt_ms(startup['baseline'])} "
              f"(medians); windows {startup['sizes']}")
        for name in ("baseline", "program"):
            print(f"  The {name}'s log, median ms since its start over all runs:")
            for at, message in startup["timelines"][name]:
                print(f"  {at:8.1f}  {message[:110]}")
    if idle:
        for name in ("program", "loop"):
            v = idle[name]
            print(f"Idle {name}: {v['polls']} polls in {v['seconds']:.0f} s, own CPU {v['cpu_ms']:.0f} ms "
                  f"(user {v['user_ms']:.0f} ms, system {v['system_ms']:.0f} ms)")
            if v["polls"]:
                threads = ", ".join(f"{thread} {ms / v['polls']:.2f} ms" for thread, ms in v["threads"])
                print(f"  per poll by thread: {threads}")
    if commands:
        print(commands)

    # --- The markdown table ---
    rows = []
    for mode, title in MODES:
        u = upgrades[mode]
        if u:
            r = u["ratios"]
            rows.append(f"| Upgrade, {title}: Install click to Done vs. the same dfu-util runs in a script "
                        f"({count(u['runs'], 'run')} each) | {fmt_s(u['program'])} | {fmt_s(u['script'])} | "
                        f"{min(r):.2f} / **{statistics.median(r):.2f}** / {max(r):.2f} (min / median / max) | "
                        f"<= {TARGETS[mode]} |")
    if startup:
        rows.append(f"| Start-up to the window mapped vs. a plain {startup['sizes'].get('baseline', '')} "
                    f"QWidget program ({count(startup['runs'], 'run')} each) | {fmt_ms(startup['program'])} | "
                    f"{fmt_ms(startup['baseline'])} | {startup['ratio_min']:.2f} / **{startup['ratio']:.2f}** / "
                    f"{startup['ratio_max']:.2f} | <= {TARGETS['startup']} |")
    if idle:
        rows.append(f"| Idle polling, own CPU per poll vs. a bash loop of `dfu-util -l` every 500 ms "
                    f"({idle['program']['seconds']:.0f} s each) | {idle['program']['per_poll']:.2f} ms | "
                    f"{idle['loop']['per_poll']:.2f} ms | **{idle['ratio']:.2f}** | - |")
    if rss:
        rows.append(f"| Resident memory: after start-up; after upgrades 1 and {rss['upgrades']} in one "
                    f"process | {mb(rss['values'][0][1])}; {mb(rss['first'])} -> {mb(rss['last'])} | - | "
                    f"{'flat' if rss['flat'] else '**not flat**'} | within 10 % |")
    table = ["| Measure | Program (median) | Baseline (median) | Ratio program / baseline | Target |",
             "|---|---|---|---|---|"] + rows
    steps = []
    for mode, title in MODES:
        u = upgrades[mode]
        if u:
            steps.append(f"| Step ({title}) | Program | Script |")
            steps.append("|---|---|---|")
            steps += [f"| {label} | {fmt_ms(p)} | {fmt_ms(s)} |" for label, p, s in u["steps"]]
            steps.append(f"| the program's own CPU meanwhile: GUI thread, worker thread | "
                         f"{fmt_ms(u['cpu_gui'])}, {fmt_ms(u['cpu_worker'])} | |")
            steps.append("")
    body = (heading + "\n\n" + "\n".join(table) + "\n\nMedians per step of one upgrade:\n\n"
            + "\n".join(steps))
    with open(results_path, "w") as file:
        file.write(f"<!-- Written by tools/bench.sh. -->\n{body}")
    print(f"\nTable written to {results_path}")

    if readme and os.path.exists(readme):
        with open(readme) as file:
            text = file.read()
        start, end = "<!-- bench-results:start -->", "<!-- bench-results:end -->"
        if start in text and end in text:
            head, rest = text.split(start, 1)
            _, tail = rest.split(end, 1)
            with open(readme, "w") as file:
                file.write(f"{head}{start}\n{body}{end}{tail}")
            print(f"README's table updated ({readme})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
