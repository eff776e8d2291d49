#!/usr/bin/python3
"""Start to idle main loop and private memory of the program, signed in and with no window,
beside the GTK floor program (gtk_init and gtk_main, no window), in one desktop session.

Run inside scripts/with-session, from a build whose backend origin is a loopback port:
  scripts/with-session -- tests/bench/shell/start_memory.py --build build [--runs 5]

Each run starts one process, waits until its main thread has been quiet for --quiet-ms, reads
/proc/PID/smaps_rollup after --settle seconds and stops it. Start is the wall time from exec to
the main thread's last run before the quiet spell; the main thread's own CPU time up to then is
printed beside it (less noisy than wall time on a loaded machine). Memory is Private_Clean +
Private_Dirty. Runs of the two programs alternate, so both see the same load.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from child_process import stop  # noqa: E402


def main_thread_ns(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                out[m.group(1)] = int(m.group(2))
    return out


def start_to_idle(proc, started, quiet_ms, limit_s=20.0):
    """Wall and CPU milliseconds until the main thread's last run before a quiet spell."""
    last_ns = main_thread_ns(proc.pid)
    last_change = time.monotonic()
    while True:
        now = time.monotonic()
        if proc.poll() is not None:
            raise RuntimeError(f"exited with {proc.returncode}")
        ns = main_thread_ns(proc.pid)
        if ns != last_ns:
            last_ns, last_change = ns, now
        elif now - last_change >= quiet_ms / 1000.0:
            return (last_change - started) * 1000.0, last_ns / 1e6
        if now - started > limit_s:
            raise RuntimeError("never became idle")
        time.sleep(0.0005)


def one_run(command, env, quiet_ms, settle_s):
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wall, cpu = start_to_idle(proc, started, quiet_ms)
        time.sleep(max(0.0, settle_s - (time.monotonic() - started)))
        if proc.poll() is not None:
            raise RuntimeError(f"exited with {proc.returncode}")
        mem = rollup(proc.pid)
        return {"start_ms": wall, "main_cpu_ms": cpu,
                "private_kib": mem.get("Private_Clean", 0) + mem.get("Private_Dirty", 0),
                "pss_kib": mem.get("Pss", 0), "rss_kib": mem.get("Rss", 0)}
    finally:
        stop(proc)
        err = proc.stderr.read().decode(errors="replace")
        if proc.returncode not in (0, -signal.SIGTERM) and err:
            sys.stderr.write(err)


def backend_port(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"QL_BACKEND_ORIGIN:\w+=http://127\.0\.0\.1:(\d+)", line)
            if m:
                return int(m.group(1))
    raise SystemExit("the build's backend origin is not a loopback http origin")


def summary(name, runs):
    def med(key):
        return statistics.median(r[key] for r in runs)
    return {"name": name, "start_ms": med("start_ms"), "main_cpu_ms": med("main_cpu_ms"),
            "private_kib": med("private_kib"), "pss_kib": med("pss_kib"), "rss_kib": med("rss_kib"),
            "start_range": (min(r["start_ms"] for r in runs), max(r["start_ms"] for r in runs))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--quiet-ms", type=float, default=500.0)
    parser.add_argument("--program", help="the program to measure (default: the build's)")
    parser.add_argument("--floor", help="the floor program (default: the build's)")
    parser.add_argument("--port", type=int, help="the stand-in's port (default: the build's origin)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise SystemExit("needs scripts/with-session")

    build = os.path.abspath(args.build)
    program = args.program or os.path.join(build, "src", "quillora-vumo")
    floor = args.floor or os.path.join(build, "tests", "bench", "shell", "gtk_floor")
    standin = os.path.join(build, "tools", "backend-standin", "ql-backend-standin")
    port = args.port or backend_port(build)

    # Signed in: a refresh token in the keyring that the stand-in accepts.
    subprocess.run(["secret-tool", "store", "--label=bench", "service", "quillora-vumo",
                    "username", "refresh-token"], input=b"bench-refresh-token", check=True)
    backend = subprocess.Popen([standin, "--port", str(port)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        env = dict(os.environ)
        results = {"floor": [], "program": []}
        for _ in range(args.runs):
            results["floor"].append(one_run([floor], env, args.quiet_ms, args.settle))
            results["program"].append(one_run([program], env, args.quiet_ms, args.settle))
    finally:
        stop(backend)

    print(f"load average: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    rows = [summary("GTK floor", results["floor"]), summary("quillora-vumo", results["program"])]
    print(f"{'':14} {'start ms':>9} {'(min-max)':>15} {'main CPU ms':>12} {'private MiB':>12} "
          f"{'PSS MiB':>8} {'RSS MiB':>8}")
    for r in rows:
        lo, hi = r["start_range"]
        print(f"{r['name']:14} {r['start_ms']:9.0f} {f'({lo:.0f}-{hi:.0f})':>15} "
              f"{r['main_cpu_ms']:12.0f} {r['private_kib'] / 1024:12.1f} "
              f"{r['pss_kib'] / 1024:8.1f} {r['rss_kib'] / 1024:8.1f}")
    f, p = rows
    print(f"ratio to the floor: start {p['start_ms'] / f['start_ms']:.2f}x (target 1.3x), "
          f"main CPU {p['main_cpu_ms'] / f['main_cpu_ms']:.2f}x, "
          f"private memory {p['private_kib'] / f['private_kib']:.2f}x (target 1.5x)")


if __name__ == "__main__":
    main()
