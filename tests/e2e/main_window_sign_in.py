#!/usr/bin/python3
"""The packaged front end in the real main window: starts the program signed out inside a
private session (run through scripts/with-session), grabs the Xvfb screen and checks that the
sign-in screen is drawn: its filled "Continue with Google" button is a large block of the
primary colour #7646ff that no other screen shows.

    scripts/with-session -- /usr/bin/python3 tests/e2e/main_window_sign_in.py BUILD/src/quillora-vumo [screenshot.png]

With --running in place of the program, it starts nothing and waits for the screen of a program
that is already running (the package test asks an installed one for its window). With --press
after it, it then clicks the middle of the button with xdotool, as a user would: the README's
sign-in in a private session.
"""
import os
import subprocess
import sys
import time

import gi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_process import stop  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

PRIMARY = (0x76, 0x46, 0xFF)
MIN_BUTTON_PIXELS = 4000  # the button is about 228 x 42 px
WAIT_SECONDS = 90  # a bound, not a figure: a busy machine takes long to draw the first page
SKIPPED = 77


def primary_pixels(pixbuf):
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    count = 0
    for y in range(pixbuf.get_height()):
        row = y * stride
        for x in range(0, pixbuf.get_width() * channels, channels):
            r, g, b = data[row + x], data[row + x + 1], data[row + x + 2]
            if abs(r - PRIMARY[0]) < 8 and abs(g - PRIMARY[1]) < 8 and abs(b - PRIMARY[2]) < 8:
                count += 1
    return count


def button_centre(pixbuf):
    """The median of the primary-colour pixels: inside the filled button, whose block outweighs
    the other button's primary-colour label."""
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    xs, ys = [], []
    for y in range(pixbuf.get_height()):
        row = y * stride
        for x in range(pixbuf.get_width()):
            at = row + x * channels
            r, g, b = data[at], data[at + 1], data[at + 2]
            if abs(r - PRIMARY[0]) < 8 and abs(g - PRIMARY[1]) < 8 and abs(b - PRIMARY[2]) < 8:
                xs.append(x)
                ys.append(y)
    xs.sort()
    ys.sort()
    return xs[len(xs) // 2], ys[len(ys) // 2]


def grab():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("skipped: grabs the X screen, which a Wayland session does not let a client read")
        return SKIPPED
    press = sys.argv[1] == "--running" and sys.argv[2:3] == ["--press"]
    shot = sys.argv[2] if len(sys.argv) > 2 and not press else None
    app = None
    if sys.argv[1] != "--running":
        app = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found, pixbuf, err = 0, None, ""
    try:
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and (app is None or app.poll() is None):
            time.sleep(0.5)
            pixbuf = grab()
            found = primary_pixels(pixbuf)
            if found >= MIN_BUTTON_PIXELS:
                break
    finally:
        if app is not None:
            stop(app, grace=5)
            err = app.stderr.read()
        if shot and pixbuf is not None:
            # A run outside scripts/test has no output folder yet.
            os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
            pixbuf.savev(shot, "png", [], [])
    if found < MIN_BUTTON_PIXELS:
        print(f"FAIL: sign-in screen not seen ({found} primary-colour pixels)\n{err}", file=sys.stderr)
        return 1
    print(f"ok: sign-in screen drawn ({found} primary-colour pixels)")
    if press:
        x, y = button_centre(pixbuf)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
        print(f"ok: pressed at {x},{y}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
