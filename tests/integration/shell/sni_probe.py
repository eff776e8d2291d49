#!/usr/bin/python3
"""Reads a StatusNotifierItem and its exported menu; optionally clicks the item with a label.
Usage: sni_probe.py BUS_NAME ITEM_PATH [LABEL_TO_CLICK]; prints one JSON object.
       sni_probe.py --find PID WATCHER_LOG: prints the logged item of process PID (exit 1: none)."""
import json
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

if sys.argv[1] == "--find":
    pid = int(sys.argv[2])
    for line in open(sys.argv[3]):
        if not line.strip():
            continue
        entry = json.loads(line)
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (entry["bus_name"],)),
                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        except GLib.Error:
            continue
        if owner == pid:
            print(json.dumps(entry))
            sys.exit(0)
    sys.exit(1)

bus_name, path = sys.argv[1], sys.argv[2]
click = sys.argv[3] if len(sys.argv) > 3 else None


def call(obj, iface, method, args, reply):
    return bus.call_sync(bus_name, obj, iface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


props = call(path, "org.freedesktop.DBus.Properties", "GetAll",
             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
menu_path = props.get("Menu", "/")
_, layout = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
items = []
for child in layout[2]:
    item_id, p, _ = child
    items.append({"id": item_id, "label": p.get("label", ""), "enabled": p.get("enabled", True),
                  "type": p.get("type", "standard")})
if click is not None:
    target = next(i for i in items if i["label"] == click)
    call(menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (target["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
print(json.dumps({"title": props.get("Title"), "icon_name": props.get("IconName"),
                  "icon_theme_path": props.get("IconThemePath"), "status": props.get("Status"),
                  "id": props.get("Id"), "items": items}))
