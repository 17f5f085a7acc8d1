#!/usr/bin/python3
"""Start-up benchmark: time from a program's start to the MapNotify of its top-level window.

Runs on the X display of $DISPLAY (tools/bench.sh starts a virtual one). Selects
SubstructureNotify on the root window, starts the program, takes the first mapped window
whose _NET_WM_PID is the program's, ends the program with SIGTERM and waits for it. The two
programs run alternately, each once unmeasured first, both with the same environment.

    startup.py --runs N --env NAME=VALUE ... --logs FOLDER -- PROGRAM -- BASELINE

Prints "startup_ms program|baseline <ms>" per run, "window program|baseline <w>x<h>" for the
last run, and "process_start_monotonic_ms program|baseline <run> <ms>" per run, which
relates the run's log (FOLDER/startup-<program|baseline>-<run>.log, its standard error;
QT_MESSAGE_PATTERN with %{time boot} is the clock used here) to its start.
"""
import argparse
import os
import select
import subprocess
import sys
import time

from Xlib import X, display

import processes

TIMEOUT_S = 60.0


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--logs", required=True, help="folder for the last runs' standard error")
    parser.add_argument("commands", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    words = args.commands[1:] if args.commands[:1] == ["--"] else args.commands
    if "--" not in words:
        parser.error("need -- PROGRAM -- BASELINE")
    split = words.index("--")
    args.program, args.baseline = words[:split], words[split + 1:]
    if not args.program or not args.baseline:
        parser.error("need -- PROGRAM -- BASELINE")
    return args


class Watcher:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()

    def drain(self):
        while self.display.pending_events():
            self.display.next_event()

    def window_pid(self, window):
        try:
            prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        except Exception:  # the window may be gone already
            return None
        return prop.value[0] if prop and len(prop.value) else None

    def time_to_map(self, command, env, stderr):
        """Seconds from the start of command to the map of its top-level window."""
        self.drain()
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        mapped = None
        size = None
        try:
            while mapped is None:
                left = start + TIMEOUT_S - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"no window of {command[0]} within {TIMEOUT_S} s")
                if not self.display.pending_events():
                    select.select([self.display], [], [], min(left, 0.5))
                    if not self.display.pending_events():
                        if process.poll() is not None:
                            raise RuntimeError(f"{command[0]} ended with {process.returncode} before its window was shown")
                        continue
                event = self.display.next_event()
                if event.type != X.MapNotify or event.override:
                    continue
                at = time.monotonic()
                if self.window_pid(event.window) == process.pid:
                    mapped = at
                    geometry = event.window.get_geometry()
                    size = f"{geometry.width}x{geometry.height}"
        finally:
            processes.end(process)
        return mapped - start, size, start


def main():
    args = parse()
    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value
    watcher = Watcher()
    programs = [("program", args.program), ("baseline", args.baseline)]
    # Unmeasured first runs: files in the page cache, fonts cached, as for every later run.
    for _, command in programs:
        watcher.time_to_map(command, env, subprocess.DEVNULL)
    for run in range(1, args.runs + 1):
        for name, command in programs:
            with open(os.path.join(args.logs, f"startup-{name}-{run}.log"), "w") as log:
                seconds, size, start = watcher.time_to_map(command, env, log)
            print(f"startup_ms {name} {seconds * 1000:.1f}", flush=True)
            print(f"process_start_monotonic_ms {name} {run} {start * 1000:.1f}", flush=True)
            if run == args.runs:
                print(f"window {name} {size}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
