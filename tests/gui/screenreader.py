#!/usr/bin/env python3
"""What a screen reader gets from the window during an upgrade, read over AT-SPI.

The real program runs on a virtual X display (Xvfb) with a private session bus and the
accessibility bus of at-spi2-core, its dfu-util talking to the emulated DfuSe bootloader.
This script listens as a screen reader does (pyatspi), clicks Install through the button's
accessible action, and checks:
  - the verdict is announced once, by an alert whose text holds the verdict and what to do;
  - each step of the upgrade is announced once on the status line;
  - the hidden log window sends nothing;
  - the progress bar offers no actions (nothing to increase or decrease) and its final
    instruction is text, not only paint.
Without a display server, a session bus or the accessibility bus it skips (status 77) and
says why.

Usage: screenreader.py --program P --emudfu LIB --make-firmware M
(FW_SCREENREADER_SHOW_LOG=1 prints the program's log also when every check holds.)
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
INNER = "FW_SCREENREADER_LISTENER"
WINDOW_TITLE = "Vantoro Firmware Upgrade Tool"
LOG_TITLE = "Log \u2014 " + WINDOW_TITLE
STATUS_DESCRIPTION = "Status: what the program sees and what to do"
BAR_DONE = "Done: disconnect the USB cable."
RUN_LIMIT_S = 90


def skip(reason):
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP)


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emudfu", required=True)
    parser.add_argument("--make-firmware", required=True)
    return parser.parse_args()


# ---------------------------------------------------------------------------------------
# The environment: X display, session bus, accessibility bus.


class Environment:
    def __init__(self, scratch):
        self.scratch = scratch
        self.processes = []
        self.env = dict(os.environ)

    def start_display(self):
        if not shutil.which("Xvfb"):
            skip("no Xvfb to give the window a display")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            skip("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode()

    def start_session_bus(self):
        if not shutil.which("dbus-daemon"):
            skip("no dbus-daemon for a private session bus")
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.processes.append(bus)
        address = bus.stdout.readline().decode().strip()
        if not address:
            skip("the private session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_accessibility_bus(self):
        launcher = None
        for folder in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/at-spi2"):
            candidate = os.path.join(folder, "at-spi-bus-launcher")
            if os.access(candidate, os.X_OK):
                launcher = candidate
                break
        if not launcher:
            skip("no at-spi-bus-launcher (at-spi2-core) to make the accessibility bus")
        self.processes.append(subprocess.Popen(
            [launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=self.env))
        address = self.accessibility_bus_address()
        if not address:
            skip("the accessibility bus could not be made (org.a11y.Bus gave no address)")

    def accessibility_bus_address(self):
        try:
            from gi.repository import Gio, GLib
        except ImportError as error:
            skip("no Python GObject bindings to reach the buses: %s" % error)
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                connection = Gio.DBusConnection.new_for_address_sync(
                    self.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
                reply = connection.call_sync(
                    "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                    GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 3000, None)
                address = reply.unpack()[0]
                connection.close_sync(None)
                if address:
                    return address
            except GLib.Error:
                pass
            time.sleep(0.2)
        return ""

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def outer(args):
    scratch = tempfile.mkdtemp(prefix="fw-screenreader-")
    environment = Environment(scratch)
    try:
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        # The window's single-instance socket and the buses' files stay in this test.
        environment.env["XDG_RUNTIME_DIR"] = runtime
        environment.env.pop("QT_QPA_PLATFORM", None)
        environment.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        environment.env.pop("AT_SPI_BUS_ADDRESS", None)
        environment.start_display()
        environment.start_session_bus()
        environment.start_accessibility_bus()
        environment.env[INNER] = scratch
        # The listener runs in a process of its own: pyatspi finds its buses when it starts.
        listener = subprocess.run([sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                                  env=environment.env, timeout=RUN_LIMIT_S + 30)
        return listener.returncode
    finally:
        environment.stop()
        shutil.rmtree(scratch, ignore_errors=True)


# ---------------------------------------------------------------------------------------
# The listener: the program, the events, the checks.


def seed_device(make_firmware, folder):
    """An R20 with firmware 2.13.0 on the emulated bus."""
    os.makedirs(folder)
    subprocess.run([make_firmware, "--otp-block", os.path.join(folder, "otp.bin")], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([make_firmware, "--revision", "2.13.0", os.path.join(folder, "flash.bin")], check=True,
                   stdout=subprocess.DEVNULL)


class Listener:
    def __init__(self, args, scratch):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.GLib = GLib
        self.args = args
        self.scratch = scratch
        self.events = []  # one dict per event of the program: type, role, name, window, ...
        self.failures = []
        self.phase = "offer"
        self.verdict_at = None
        self.started = time.monotonic()
        self.program = None
        self.bar_report = None
        self.statuses_at_click = 0

    # --- the program

    def start_program(self):
        device = os.path.join(self.scratch, "device")
        seed_device(self.args.make_firmware, device)
        temp = os.path.join(self.scratch, "tmp")
        os.mkdir(temp)
        env = dict(os.environ)
        env.pop(INNER, None)
        env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            "TMPDIR": temp,
            "LD_PRELOAD": os.path.abspath(self.args.emudfu),
            "EMUDFU_STATE_DIR": device,
            # The part's own delays: without them a write can end before the window has
            # shown its writing step, and the steps heard would depend on the machine's speed.
            "EMUDFU_TIMING": "1",
            "VANTORO_FW_UPGRADE_LOCK_DIR": os.path.join(device, "locks"),
            "XDG_DATA_HOME": os.path.join(self.scratch, "data"),
        })
        # A sanitized program accepts the emulated device's library loaded before its runtime.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        self.log_path = os.path.join(self.scratch, "program.log")
        self.log_file = open(self.log_path, "wb")
        self.program = subprocess.Popen([self.args.program], env=env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT)

    def log_lines(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace").splitlines()

    def status_lines(self):
        marker = "Info: Status: "
        return [line.split(marker, 1)[1] for line in self.log_lines() if marker in line]

    # --- the accessible tree

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.program.pid:
                    return app
            except Exception:
                continue
        return None

    def find(self, root, predicate, depth=0):
        if root is None or depth > 30:
            return None
        try:
            if predicate(root):
                return root
            count = root.childCount
        except Exception:
            return None
        for index in range(count):
            try:
                child = root.getChildAtIndex(index)
            except Exception:
                continue
            found = self.find(child, predicate, depth + 1)
            if found is not None:
                return found
        return None

    def window_of(self, accessible):
        """The name of the top-level window holding an accessible (its last ancestor below
        the application)."""
        current = accessible
        for _ in range(40):
            try:
                parent = current.parent
            except Exception:
                return None
            if parent is None:
                return None
            try:
                if parent.getRole() == self.pyatspi.ROLE_APPLICATION:
                    return current.name
            except Exception:
                return None
            current = parent
        return None

    # --- events

    def on_event(self, event):
        source = event.source
        try:
            if source is None or source.get_process_id() != self.program.pid:
                return
            role = source.getRole()
            # Qt's bridge sends the object, not the new name, with a name change: the name is
            # read now and may already be a later one.
            name = source.name
            description = source.description
        except Exception:
            return
        self.events.append({
            "at": time.monotonic() - self.started,
            "type": event.type,
            "role": role,
            "name": name,
            "description": description,
            "window": self.window_of(source),
            "detail1": event.detail1,
            "phase": self.phase,
        })

    # --- the walk: offer, click, verdict, a look at the bar, end

    def step(self):
        elapsed = time.monotonic() - self.started
        if elapsed > RUN_LIMIT_S:
            self.failures.append("no verdict within %d s (phase %s); statuses: %s"
                                 % (RUN_LIMIT_S, self.phase, self.status_lines()))
            self.end()
            return False
        if self.program.poll() is not None:
            self.failures.append("the program ended early with %s" % self.program.returncode)
            self.end()
            return False
        statuses = self.status_lines()
        if self.phase == "offer":
            # Clicked once the offer is shown and heard, and the status line's events have
            # been quiet a moment (a late event is read with the name of its time, so an
            # earlier status can sound like the offer): the events after the click are
            # the upgrade's.
            heard = [e for e in self.events if e["type"] == "object:property-change:accessible-name"
                     and e["description"] == STATUS_DESCRIPTION]
            quiet = heard and time.monotonic() - self.started - heard[-1]["at"] > 1.5
            if (quiet and "Install upgrades it" in (heard[-1]["name"] or "")
                    and any("Install upgrades it" in line for line in statuses)):
                self.click_install()
        elif self.phase == "upgrade":
            if any(line.startswith("Upgraded the") for line in statuses):
                self.phase = "verdict"
                self.verdict_at = time.monotonic()
        elif self.phase == "verdict":
            # Events are asynchronous: the verdict's announcement and a moment more for the
            # last ones to arrive (or, without an announcement, 15 s).
            announced = any(e["role"] == self.pyatspi.ROLE_ALERT for e in self.events)
            waited = time.monotonic() - self.verdict_at
            if (announced and waited > 2) or waited > 15:
                self.look_at_bar()
                self.end()
                return False
        return True

    def click_install(self):
        app = self.application()
        if app is None:
            return
        pyatspi = self.pyatspi

        def is_enabled_button(accessible):
            return (accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON
                    and self.window_of(accessible) == WINDOW_TITLE
                    and accessible.getState().contains(pyatspi.STATE_ENABLED))

        button = self.find(app, is_enabled_button)
        if button is None:
            return
        action = button.queryAction()
        names = [action.getName(index) for index in range(action.nActions)]
        press = [index for index, name in enumerate(names) if name.lower() in ("press", "click")]
        if not press:
            self.failures.append("the Install button offers no press action: %s" % names)
            self.end()
            return
        print("Install (%s) pressed through its action" % button.name, flush=True)
        self.phase = "upgrade"
        self.statuses_at_click = len(self.status_lines())
        action.doAction(press[0])

    def look_at_bar(self):
        app = self.application()
        pyatspi = self.pyatspi
        bar = self.find(app, lambda accessible: accessible.getRole() == pyatspi.ROLE_PROGRESS_BAR)
        if bar is None:
            self.failures.append("no progress bar in the window's tree")
            return
        try:
            action = bar.queryAction()
            actions = [action.getName(index) for index in range(action.nActions)]
        except NotImplementedError:
            actions = []
        texts = [bar.name, bar.description]
        try:
            text = bar.queryText()
            texts.append(text.getText(0, -1))
        except NotImplementedError:
            pass
        self.bar_report = {"actions": actions, "texts": texts}

    def end(self):
        if self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.failures.append("the program did not end on SIGTERM")
                self.program.kill()
                self.program.wait()
        self.pyatspi.Registry.stop()

    # --- the checks

    def check(self):
        pyatspi = self.pyatspi
        statuses = self.status_lines()
        verdicts = [line for line in statuses if line.startswith("Upgraded the")]
        if not verdicts:
            return
        verdict = verdicts[-1]

        # The verdict: one alert shown with the verdict and what to do as its text.
        alerts = [e for e in self.events if e["role"] == pyatspi.ROLE_ALERT
                  and e["type"] == "object:state-changed:showing" and e["detail1"] == 1]
        if len(alerts) != 1:
            self.failures.append("the verdict is announced %d times: %s"
                                 % (len(alerts), [e["name"] for e in alerts]))
        for alert in alerts:
            if alert["name"] != verdict:
                self.failures.append("the announcement says %r, the status line %r" % (alert["name"], verdict))
            if "disconnect the USB cable" not in alert["name"]:
                self.failures.append("the announcement %r lacks what to do" % alert["name"])

        # The steps: every status shown from the click on is logged once and announced once
        # (its name set once). The name is read when the event arrives, so a quick next
        # status may stand in for its predecessor, never an earlier one for a later one.
        clicked = self.statuses_at_click
        shown = statuses[clicked:]
        names = [e["name"] for e in self.events
                 if e["type"] == "object:property-change:accessible-name"
                 and e["description"] == STATUS_DESCRIPTION and e["phase"] != "offer"]
        print("Status line shown after the click:", flush=True)
        for line in shown:
            print("  " + line, flush=True)
        print("Its names as heard:", flush=True)
        for name in names:
            print("  " + name, flush=True)
        if len(names) != len(shown):
            self.failures.append("%d statuses shown after the click, %d name changes heard"
                                 % (len(shown), len(names)))
        position = 0
        for name in names:
            if name not in shown[position:]:
                self.failures.append("heard %r, not among the statuses from %r on"
                                     % (name, shown[position] if position < len(shown) else None))
                break
            position = shown.index(name, position)
        for step in ("writing", "the device restarts", "Upgraded the"):
            if not any(step in line for line in shown):
                self.failures.append("never shown: a status holding %r" % step)
        if len(set(shown)) != len(shown):
            self.failures.append("a status shown twice in a row of the upgrade: %s" % shown)

        # The hidden log window says nothing. Events are told apart by their window: the
        # main window's must be found, or the look at the log window proves nothing.
        windows = {}
        for e in self.events:
            windows[e["window"]] = windows.get(e["window"], 0) + 1
        print("Events by window: %s" % windows, flush=True)
        if not windows.get(WINDOW_TITLE):
            self.failures.append("no event is traced to the main window %r" % WINDOW_TITLE)
        from_log = [e for e in self.events if e["window"] == LOG_TITLE]
        if from_log:
            self.failures.append("%d events from the hidden log window, first %s %r"
                                 % (len(from_log), from_log[0]["type"], from_log[0]["name"]))

        # The bar: nothing to act on, and its final instruction is text.
        report = self.bar_report
        if report is None:
            self.failures.append("the progress bar was never looked at")
        else:
            print("Progress bar: actions %s, texts %s" % (report["actions"], report["texts"]), flush=True)
            if report["actions"]:
                self.failures.append("the progress bar offers actions: %s" % report["actions"])
            if not any(BAR_DONE in (text or "") for text in report["texts"]):
                self.failures.append("the bar's %r is only painted: its texts are %s"
                                     % (BAR_DONE, report["texts"]))

    def run(self):
        pyatspi = self.pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        if desktop is None:
            skip("the accessibility registry does not answer")
        pyatspi.Registry.registerEventListener(self.on_event, "object", "window")
        self.start_program()
        self.GLib.timeout_add(200, self.step)
        pyatspi.Registry.start()
        self.log_file.close()
        self.check()
        print("%d events from the program" % len(self.events), flush=True)
        if self.failures or os.environ.get("FW_SCREENREADER_SHOW_LOG"):
            print("Program log:", flush=True)
            for line in self.log_lines():
                print("  " + line, flush=True)
        for failure in self.failures:
            print("FAIL: " + failure, flush=True)
        if self.failures:
            return 1
        print("PASS", flush=True)
        return 0


def inner(args, scratch):
    try:
        import pyatspi  # noqa: F401
    except ImportError as error:
        print("FAIL: no pyatspi (python3-pyatspi) for this Python (%s): %s" % (sys.executable, error))
        return 1
    return Listener(args, scratch).run()


if __name__ == "__main__":
    parsed = arguments()
    if os.environ.get(INNER):
        sys.exit(inner(parsed, os.environ[INNER]))
    sys.exit(outer(parsed))
