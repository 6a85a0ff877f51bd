"""Reads the restart prompt of the update test through the accessibility
bus: prints one JSON line with the texts of its labels and, for each of its
buttons, the label and the centre on the screen. Waits for the prompt up to
the seconds given as argument; prints {} when none appeared."""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def descendants(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def describe(dialog):
    labels, buttons = [], []
    for node in descendants(dialog):
        role = node.get_role()
        if role == Atspi.Role.LABEL and node.get_name():
            labels.append(node.get_name())
        elif role == Atspi.Role.PUSH_BUTTON:
            box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            buttons.append({"label": node.get_name(), "x": box.x + box.width // 2, "y": box.y + box.height // 2})
    return {"labels": labels, "buttons": buttons}


def find_prompt():
    desktop = Atspi.get_desktop(0)
    for app in (desktop.get_child_at_index(i) for i in range(desktop.get_child_count())):
        if app is None:
            continue
        for node in descendants(app):
            if node.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                return describe(node)
    return None


def main():
    end = time.monotonic() + float(sys.argv[1])
    while True:
        try:
            found = find_prompt()
        except GLib.Error:
            found = None
        if found is not None and found["buttons"] or time.monotonic() >= end:
            print(json.dumps(found or {}, ensure_ascii=False), flush=True)
            return
        time.sleep(0.3)


main()
