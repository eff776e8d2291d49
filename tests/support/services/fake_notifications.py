#!/usr/bin/python3
"""A fake org.freedesktop.Notifications server: logs every call as one JSON line."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/><arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/><arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/><arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/><arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

log = open(sys.argv[1], "a", buffering=1)
next_id = [0]
live = set()


def write(entry):
    log.write(json.dumps(entry) + "\n")


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1.0", "1.2")))
        return
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        return
    if method == "Notify":
        next_id[0] += 1
        nid = args[1] or next_id[0]
        live.add(nid)
        hints = {k: str(v) for k, v in args[6].items()}
        write({"method": "Notify", "id": nid, "app_name": args[0], "summary": args[3],
               "body": args[4], "actions": list(args[5]), "hints": hints, "sender": sender})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        return
    if method == "CloseNotification":
        nid = args[0]
        write({"method": "CloseNotification", "id": nid, "sender": sender})
        invocation.return_value(None)
        if nid in live:
            live.discard(nid)
            conn.emit_signal(sender, "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "NotificationClosed",
                             GLib.Variant("(uu)", (nid, 3)))
        return


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, None, None)
GLib.MainLoop().run()
