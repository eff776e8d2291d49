#!/usr/bin/python3
"""One page in WebKitGTK, the engine of the program's main window: reads a job as JSON on
standard input, opens its URL in a WIDTH x HEIGHT window with INIT_SCRIPT run before the page's
own scripts, calls the async function BODY in the page and prints what it returns as JSON.
The desktop's text scale comes from the environment (GDK_DPI_SCALE), as for the program.
Run through webkit.mjs, which gives it an X server and a session bus of its own.

    {"url": ..., "width": 800, "height": 600, "initScript": "...", "body": "return ..."}
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TIMEOUT_SECONDS = 60


def main():
    job = json.load(sys.stdin)
    outcome = {}

    def finish(result):
        outcome.update(result)
        Gtk.main_quit()

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript.new(
        job.get("initScript", ""), WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.Window()
    window.set_default_size(job.get("width", 800), job.get("height", 600))
    window.add(view)
    window.show_all()

    def answered(web_view, result):
        try:
            value = web_view.call_async_javascript_function_finish(result)
            finish({"ok": json.loads(value.to_json(0) or "null")})
        except GLib.Error as e:
            finish({"err": e.message})

    def load_changed(web_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            web_view.call_async_javascript_function(job["body"], -1, None, None, None, None, answered)

    def failed(_view, _event, uri, error):
        finish({"err": f"load of {uri} failed: {error.message}"})
        return True

    view.connect("load-changed", load_changed)
    view.connect("load-failed", failed)
    GLib.timeout_add_seconds(TIMEOUT_SECONDS, lambda: finish({"err": "timed out"}))
    view.load_uri(job["url"])
    Gtk.main()
    print(json.dumps(outcome))
    return 0 if "ok" in outcome else 1


if __name__ == "__main__":
    sys.exit(main())
