"""What the benchmark scripts share about the programs they start."""
import signal
import subprocess


def end(process, timeout=30):
    """Ends a started program as a user's logout would (SIGTERM), killing it only if it
    has not ended after `timeout` seconds, and reaps it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
