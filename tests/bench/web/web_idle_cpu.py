#!/usr/bin/python3
"""CPU of the web process while the main window sits idle.

Starts a program signed in (a refresh token in the session's keyring, the backend stand-in on
the compiled-in port), opens its main window with a second start, finds the WebKitWebProcess
child and adds up its utime+stime from /proc over the first SECONDS after it appeared. Runs
the packaged dashboard and an empty page in the same web view (bench_empty_page: the same
program over a table holding one empty page), ROUNDS times each, alternating.

Also reported: the part of it after the first SETTLE seconds, when the page has loaded and only
sits there. A page that keeps drawing shows up there; loading it does not.

    scripts/with-session -- /usr/bin/python3 tests/bench/web/web_idle_cpu.py BUILD [PORT] [ROUNDS] [SECONDS]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from child_process import stop  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime+stime of one process, in seconds; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        ppid = int(text.rsplit(")", 1)[1].split()[1])
        if ppid == pid:
            found.append((int(entry), name))
    return found


def web_process(pid, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for child, name in children(pid):
            if name.startswith("WebKitWebProces"):
                return child
        time.sleep(0.02)
    return None


def store_token():
    subprocess.run(["secret-tool", "store", "--label=quillora Vumo", "service", "quillora-vumo",
                    "username", "refresh-token"], input=b"bench-refresh-token", check=True)


SETTLE = 3.0


def measure(program, seconds):
    """(web process CPU, its part after SETTLE s, program CPU) over `seconds` after the web
    process appeared."""
    app = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Signed in, the first start opens no window; a second start hands over and opens it.
        time.sleep(1.5)
        if app.poll() is not None:
            raise RuntimeError(f"{program} ended at start ({app.returncode})")
        subprocess.run([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        web = web_process(app.pid, 30)
        if web is None:
            raise RuntimeError("no WebKitWebProcess appeared")
        start = time.monotonic()
        web0, app0 = cpu_seconds(web), cpu_seconds(app.pid)
        settle = min(SETTLE, seconds)
        time.sleep(settle)
        web_settled = cpu_seconds(web)
        time.sleep(max(0.0, seconds - (time.monotonic() - start)))
        web1, app1 = cpu_seconds(web), cpu_seconds(app.pid)
        if web1 is None or web_settled is None:
            raise RuntimeError("the web process ended during the measurement")
        return web1 - web0, web1 - web_settled, app1 - app0
    finally:
        stop(app)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    port = sys.argv[2] if len(sys.argv) > 2 else "8787"
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    if not (os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
        print("needs scripts/with-session", file=sys.stderr)
        return 2
    programs = {
        "dashboard": os.path.join(build, "src/quillora-vumo"),
        "empty page": os.path.join(build, "tests/bench/web/bench_empty_page"),
    }
    standin = subprocess.Popen([os.path.join(build, "tools/backend-standin/ql-backend-standin"),
                                "--port", port, "--refresh-token", "bench-refresh-token"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {name: [] for name in programs}
    try:
        time.sleep(0.5)
        store_token()
        for _ in range(rounds):
            for name, program in programs.items():
                results[name].append(measure(program, seconds))
    finally:
        stop(standin)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"web process CPU over the first {seconds:g} s after the main window opened "
          f"(load average {load})")
    for name, runs in results.items():
        web = sorted(r[0] for r in runs)
        settled = sorted(r[1] for r in runs)
        native = sorted(r[2] for r in runs)
        print(f"  {name:<10}  web process {web[len(web) // 2]:.2f} s (runs: "
              + ", ".join(f"{v:.2f}" for v in web)
              + f"), of it after {SETTLE:g} s {settled[len(settled) // 2]:.2f} s"
              + f"  program {native[len(native) // 2]:.2f} s")
    ratio = sorted(r[0] for r in results["dashboard"])[rounds // 2] / max(
        sorted(r[0] for r in results["empty page"])[rounds // 2], 0.01)
    print(f"  dashboard / empty page: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
