#!/usr/bin/python3
"""Plays the desktop's side of the tray for the end-to-end tests, on the session bus.

  sni.py watcher                 owns org.kde.StatusNotifierWatcher and prints one JSON line per
                                 registration: {"registered": service, "sender": unique name}
                                 and per item signal: {"signal": "NewIcon", "sender": unique name}
  sni.py layout SERVICE          prints the exported menu as JSON (dbusmenu GetLayout)
  sni.py click SERVICE LABEL     sends the dbusmenu "clicked" event to the item with that label
  sni.py item SERVICE            prints the item's properties as JSON (IconPixmap as RGBA rows)
  sni.py call SERVICE METHOD     calls Activate / SecondaryActivate / ContextMenu with (0, 0)
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def watcher():
    connection = bus()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            print(json.dumps({"registered": service, "sender": sender}), flush=True)
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    # What a host listens to, to redraw the icon.
    connection.signal_subscribe(None, ITEM, None, "/StatusNotifierItem", None, Gio.DBusSignalFlags.NONE,
                                lambda _c, sender, _p, _i, name, _a: print(json.dumps({"signal": name, "sender": sender}),
                                                                          flush=True))
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print(json.dumps({"owned": WATCHER}), flush=True),
                                   lambda *_: loop.quit())
    loop.run()


def call(service, path, iface, method, args, reply_type=None):
    return bus().call_sync(service, path, iface, method, args,
                           GLib.VariantType(reply_type) if reply_type else None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def layout(service):
    def entry(node):
        item_id, props, children = node
        out = {"id": item_id, **props}
        if children:
            out["children"] = [entry(child) for child in children]
        return out

    _, root = call(service, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                   "(u(ia{sv}av))").unpack()
    return entry(root)


def find(node, label):
    if node.get("label") == label:
        return node
    for child in node.get("children", []):
        hit = find(child, label)
        if hit:
            return hit
    return None


def click(service, label):
    hit = find(layout(service), label)
    if not hit:
        raise SystemExit(f"no menu item labelled {label!r}")
    call(service, "/MenuBar", MENU, "Event",
         GLib.Variant("(isvu)", (hit["id"], "clicked", GLib.Variant("i", 0), 0)))


def item(service):
    props = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM,)), "(a{sv})").unpack()[0]
    pixmaps = []
    for width, height, data in props.pop("IconPixmap"):
        argb = bytes(data)
        rgba = bytearray()
        for i in range(0, len(argb), 4):
            rgba += argb[i + 1:i + 4] + argb[i:i + 1]
        pixmaps.append({"width": width, "height": height, "rgba": rgba.hex()})
    props["IconPixmap"] = pixmaps
    icon, images, title, text = props.pop("ToolTip")
    props["ToolTip"] = {"icon": icon, "images": len(images), "title": title, "text": text}
    return props


def main(argv):
    mode = argv[1]
    if mode == "watcher":
        return watcher()
    service = argv[2]
    if mode == "layout":
        print(json.dumps(layout(service)))
    elif mode == "click":
        click(service, argv[3])
    elif mode == "item":
        print(json.dumps(item(service)))
    elif mode == "call":
        call(service, "/StatusNotifierItem", ITEM, argv[3], GLib.Variant("(ii)", (0, 0)))
    else:
        raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main(sys.argv)
