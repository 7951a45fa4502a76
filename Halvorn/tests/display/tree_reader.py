#!/usr/bin/python3
"""Reads an application's controls over and over on the accessibility bus, as a screen reader or an
accessibility inspector does while the user works: every control's role, name, states, place and
children, from the application down, again and again until it is stopped (SIGTERM); and, as a screen
reader does, the control each focus, children or showing event names, with its parent and children,
as soon as the event comes.

    tree_reader.py <application name> <pid>

Prints one line per pass ("pass N: M controls"); a control taken away between two questions is no
fault of the reader's and is passed over.
"""
import signal
import sys

import pyatspi
from gi.repository import GLib


def read(node, depth, seen):
    if node is None or depth > 40:
        return
    try:
        node.getRoleName()
        node.name
        node.description
        node.getState()
        seen[0] += 1
        try:
            node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            pass
        children = list(node)
    except Exception:
        return
    for child in children:
        read(child, depth + 1, seen)


def on_event(event):
    """What a screen reader asks at once about the control an event names: its name, role and states,
    its parent's and its children's."""
    node = event.source
    try:
        for asked in (node, node.parent):
            if asked is not None:
                asked.name
                asked.getRoleName()
                asked.getState()
        for child in node:
            if child is not None:
                child.name
                child.getRoleName()
    except Exception:
        pass


def application(name, pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.name == name and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    name, pid = sys.argv[1], int(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for kind in ("object:state-changed:focused", "object:state-changed:showing", "object:children-changed"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    context = GLib.MainContext.default()
    passes = 0
    while True:
        while context.pending():
            context.iteration(False)
        app = application(name, pid)
        if app is None:
            continue
        seen = [0]
        read(app, 0, seen)
        passes += 1
        print(f"pass {passes}: {seen[0]} controls", flush=True)


if __name__ == "__main__":
    main()
