#!/usr/bin/python3
"""Idle polling benchmark: a process's own CPU time per poll of an empty bus.

Starts a command, lets it settle, then for the given time counts its polls by the emulated
device's enumeration counter (one per dfu-util run) and its own CPU time (utime + stime of
/proc/<pid>/stat, all its threads, not its children). Ends it with SIGTERM.

    idle_cpu.py --name NAME --seconds S --settle S --state-dir DIR [--env NAME=VALUE ...] [--log FILE] -- COMMAND

Prints "idle NAME polls <n> cpu_ms <ms> user_ms <ms> system_ms <ms> seconds <s>", and per
thread "thread NAME <thread name> <ms>" (scheduler statistics: exact, but only for threads
that lived through the whole measurement).
"""
import argparse
import os
import subprocess
import sys
import time

import processes

TICKS = os.sysconf("SC_CLK_TCK")


def own_cpu_ms(pid):
    """(user, system) CPU time of the process, all its threads, in ms."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14 and stime 15 (1-based).
    utime, stime = int(fields[11]), int(fields[12])
    return utime * 1000.0 / TICKS, stime * 1000.0 / TICKS


def thread_cpu_ms(pid):
    """{(thread id, name): ms on a CPU} of the process's threads."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm, open(f"/proc/{pid}/task/{tid}/schedstat") as sched:
                threads[(tid, comm.read().strip())] = int(sched.read().split()[0]) / 1e6
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that just ended
    return threads


def enumerations(state_dir):
    try:
        with open(os.path.join(state_dir, "enumerations")) as counter:
            return int(counter.read().strip() or 0)
    except FileNotFoundError:
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--log", help="the command's standard error goes here (default: discarded)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value

    errors = open(args.log, "w") if args.log else subprocess.DEVNULL
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=errors)
    try:
        time.sleep(args.settle)  # start-up is not idling
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended with {process.returncode}")
        threads0 = thread_cpu_ms(process.pid)
        cpu0, polls0, t0 = own_cpu_ms(process.pid), enumerations(args.state_dir), time.monotonic()
        time.sleep(args.seconds)
        cpu1, polls1, t1 = own_cpu_ms(process.pid), enumerations(args.state_dir), time.monotonic()
        threads1 = thread_cpu_ms(process.pid)
    finally:
        processes.end(process)
    user, system = cpu1[0] - cpu0[0], cpu1[1] - cpu0[1]
    print(f"idle {args.name} polls {polls1 - polls0} cpu_ms {user + system:.1f} user_ms {user:.1f} "
          f"system_ms {system:.1f} seconds {t1 - t0:.1f}", flush=True)
    for key in sorted(set(threads0) & set(threads1), key=lambda key: int(key[0])):
        print(f"thread {args.name} {key[1].replace(' ', '_')} {threads1[key] - threads0[key]:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
