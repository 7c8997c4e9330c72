#!/usr/bin/python3
"""A notification service for the end-to-end tests: owns org.freedesktop.Notifications on the
session bus and prints one JSON line per event:

  {"owned": name}                     once the name is ours
  {"notify": {...}}                   per Notify call, with its ten arguments by name

NOTIFY_CAPABILITIES (comma-separated) sets what GetCapabilities answers.
"""
import itertools
import json
import os

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
</interface></node>"""
CAPABILITIES = os.environ.get("NOTIFY_CAPABILITIES", "body,body-markup").split(",")
KEYS = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout")


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    ids = itertools.count(1)

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "Notify":
            print(json.dumps({"notify": dict(zip(KEYS, params.unpack()))}), flush=True)
            invocation.return_value(GLib.Variant("(u)", (next(ids),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "nimbrel-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print(json.dumps({"owned": NAME}), flush=True),
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
