#!/usr/bin/python3
"""Start to idle main loop and private memory of the program, signed in and with no window,
beside the GTK floor program (gtk_init and gtk_main, no window), in one desktop session.

Run inside scripts/with-session, from a build whose backend origin is a loopback port:
  scripts/with-session -- tests/bench/shell/start_memory.py --build build [--runs 20]

The session is made to look like a desktop's before anything is measured: one X client (as a
window manager or panel would be) stays connected for the whole measurement, so the X server
never resets between two programs, and one GTK start runs first and is not counted, so the
first measured program does not pay for what the session sets up once.

Each run starts one process, waits until its main thread has been quiet for --quiet-ms, reads
/proc/PID/smaps_rollup at --early seconds (before the first upload, which the program sends
10 s after its first snapshots) and at --settle seconds, and stops it. Start is the wall time
from exec to the main thread's last run before the quiet spell; the main thread's own CPU time
up to then is printed beside it (less noisy than wall time on a loaded machine). Memory is
Private_Clean + Private_Dirty; Private_Dirty alone is printed beside it, since on a machine
where other programs map the same libraries the clean part depends on them. Runs of the
programs alternate, so all see the same load; the load average is printed before and after.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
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


class UploadWatch:
    """When the stand-in logs the run's first activity upload."""

    def __init__(self, log):
        self.log, self.offset, self.first_s = log, os.path.getsize(log), None

    def sleep_until(self, started, at):
        while True:
            now = time.monotonic()
            if self.first_s is None:
                with open(self.log, encoding="utf-8") as f:
                    f.seek(self.offset)
                    for line in f:
                        if line.endswith("\n") and '"/sensors/v1/activity"' in line:
                            self.first_s = now - started
                            break
            if now - started >= at:
                return
            time.sleep(min(0.005, at - (now - started)))


def one_run(command, env, quiet_ms, early_s, settle_s, log):
    watch = UploadWatch(log)
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wall, cpu = start_to_idle(proc, started, quiet_ms)
        result = {"start_ms": wall, "main_cpu_ms": cpu}
        for label, at in (("early", early_s), ("settled", settle_s)):
            watch.sleep_until(started, at)
            if proc.poll() is not None:
                raise RuntimeError(f"exited with {proc.returncode}")
            mem = rollup(proc.pid)
            result[f"private_kib_{label}"] = mem.get("Private_Clean", 0) + mem.get("Private_Dirty", 0)
            result[f"pss_kib_{label}"] = mem.get("Pss", 0)
            result[f"rss_kib_{label}"] = mem.get("Rss", 0)
            result[f"dirty_kib_{label}"] = mem.get("Private_Dirty", 0)
        result["upload_s"] = watch.first_s
        return result
    finally:
        stop(proc)
        err = proc.stderr.read().decode(errors="replace")
        if proc.returncode not in (0, -signal.SIGTERM) and err:
            sys.stderr.write(err)


def held_x_client(env):
    """One X client that stays connected, as a desktop's window manager does."""
    client = subprocess.Popen(["xprop", "-root", "-spy"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    if client.poll() is not None:
        raise SystemExit("xprop -root -spy did not stay connected to the X server")
    return client


def load_average():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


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
    out = {"name": name, "start_range": (min(r["start_ms"] for r in runs),
                                         max(r["start_ms"] for r in runs))}
    for key in runs[0]:
        if key != "upload_s":
            out[key] = med(key)
    uploads = [r["upload_s"] for r in runs if r["upload_s"] is not None]
    out["uploads"] = len(uploads)
    out["upload_s"] = statistics.median(uploads) if uploads else None
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--early", type=float, default=8.0)
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--quiet-ms", type=float, default=500.0)
    parser.add_argument("--program", action="append",
                        help="a program to measure (default: the build's); given more than "
                             "once, every program's runs are interleaved with the others'")
    parser.add_argument("--floor", help="the floor program (default: the build's)")
    parser.add_argument("--port", type=int, help="the stand-in's port (default: the build's origin)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise SystemExit("needs scripts/with-session")

    build = os.path.abspath(args.build)
    programs = args.program or [os.path.join(build, "src", "quillora-vumo")]
    floor = args.floor or os.path.join(build, "tests", "bench", "shell", "gtk_floor")
    standin = os.path.join(build, "tools", "backend-standin", "ql-backend-standin")
    port = args.port or backend_port(build)

    # Signed in: a refresh token in the keyring that the stand-in accepts.
    subprocess.run(["secret-tool", "store", "--label=bench", "service", "quillora-vumo",
                    "username", "refresh-token"], input=b"bench-refresh-token", check=True)
    log = tempfile.NamedTemporaryFile(prefix="start-memory-", suffix=".jsonl", delete=False).name
    backend = subprocess.Popen([standin, "--port", str(port), "--log", log,
                                "--refresh-token", "bench-refresh-token"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    env = dict(os.environ)
    held = held_x_client(env)
    load_before = load_average()
    try:
        one_run([floor], env, args.quiet_ms, 0.0, 0.0, log)  # the warm-up start, not counted
        results = {name: [] for name in [floor] + programs}
        for _ in range(args.runs):
            for name in results:
                results[name].append(
                    one_run([name], env, args.quiet_ms, args.early, args.settle, log))
    finally:
        stop(backend)
        stop(held)
        os.unlink(log)

    print(f"load average before: {load_before}, after: {load_average()}")
    print(f"{args.runs} runs of each, interleaved, one X client held, after one warm-up start")
    rows = [summary("GTK floor", results[floor])]
    rows += [summary(p if len(programs) > 1 else "quillora-vumo", results[p]) for p in programs]
    print(f"{'':14} {'start ms':>9} {'(min-max)':>15} {'main CPU ms':>12} "
          f"{f'private MiB {args.early:g}s':>16} {f'{args.settle:g}s':>6} "
          f"{'dirty MiB':>10} {'PSS MiB':>8} {'RSS MiB':>8}")
    for r in rows:
        lo, hi = r["start_range"]
        print(f"{r['name']:14} {r['start_ms']:9.0f} {f'({lo:.0f}-{hi:.0f})':>15} "
              f"{r['main_cpu_ms']:12.0f} {r['private_kib_early'] / 1024:16.2f} "
              f"{r['private_kib_settled'] / 1024:6.2f} {r['dirty_kib_settled'] / 1024:10.2f} "
              f"{r['pss_kib_settled'] / 1024:8.1f} {r['rss_kib_settled'] / 1024:8.1f}")
    f = rows[0]
    for p in rows[1:]:
        print(f"{p['name']}:")
        if p["uploads"]:
            print(f"  first upload {p['upload_s']:.2f} s after the start (median of the "
                  f"{p['uploads']} runs that uploaded within {args.settle:g} s)")
        else:
            print(f"  no run uploaded within {args.settle:g} s: the program was not signed in")
        print(f"  ratio to the floor: start {p['start_ms'] / f['start_ms']:.2f}x (target 1.3x), "
              f"main CPU {p['main_cpu_ms'] / f['main_cpu_ms']:.2f}x, private memory "
              f"{p['private_kib_early'] / f['private_kib_early']:.2f}x at {args.early:g} s, "
              f"{p['private_kib_settled'] / f['private_kib_settled']:.2f}x at {args.settle:g} s "
              f"(target 1.2x), dirty {p['dirty_kib_settled'] / f['dirty_kib_settled']:.2f}x")


if __name__ == "__main__":
    main()
