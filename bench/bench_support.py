"""What the Python benches share: a free loopback port, waiting on a condition with a
deadline, and stopping every process a bench started (its whole group), each wait bounded."""
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def until(probe, what, wait_s, step_s=0.02):
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(step_s)
    raise RuntimeError("not within %d s: %s" % (wait_s, what))


def stop_processes(procs):
    """Asks every process group to end, the last started first, then waits for each (10 s,
    then kills it)."""
    for p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
    for p in procs:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(5)
