"""Ending a child process that a test or benchmark started."""

import signal
import subprocess


def stop(process, grace=10.0):
    """Asks `process` to end (SIGTERM) and kills it when it has not ended within `grace` s."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
