#!/usr/bin/python3
"""An accessibility client registered for the events a screen reader listens
to, so that a benchmark can measure what an attached reader costs the
console. With PID, it first reads that program's whole tree once, as a
reader does when it lands in a window. Prints "ready" once registered; on
SIGTERM or SIGINT prints how many events of each kind arrived and from
where, most frequent first.

  bench/a11y/atspi_listener.py [PID] [--geometry]   only count events from
  process PID; --geometry also registers for moves and repaints
"""

import collections
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# What a screen reader registers for (names, descriptions, states, text,
# children, focus, windows).
EVENTS = [
    "object:property-change",
    "object:state-changed",
    "object:children-changed",
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:value-changed",
    "object:announcement",
    "window:",
    "focus:",
    "document:",
]
# Every widget's moves and repaints: screen readers do not ask for them (each
# application on the bus would send them on every frame); "--geometry" does.
GEOMETRY = ["object:bounds-changed", "object:visible-data-changed"]

args = [a for a in sys.argv[1:] if a != "--geometry"]
if "--geometry" in sys.argv[1:]:
    EVENTS += GEOMETRY
only_pid = int(args[0]) if args else 0
counts = collections.Counter()


def source(event):
    try:
        node = event.source
        return f"{node.get_role_name()} '{node.get_name() or ''}'"
    except GLib.Error:
        return "(gone)"


def on_event(event):
    if only_pid:
        try:
            if event.source.get_process_id() != only_pid:
                return
        except GLib.Error:
            return
    counts[(event.type, source(event))] += 1


def stop(*_):
    total = sum(counts.values())
    print(f"events received: {total} (nodes read at the start: {nodes})")
    for (kind, src), n in counts.most_common(25):
        print(f"  {n:6d}  {kind}  {src}")
    sys.stdout.flush()
    Atspi.event_quit()
    return False


def walk(pid):
    """Reads every node of the program's tree: role, name, states."""
    desktop = Atspi.get_desktop(0)
    seen = 0
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                node.get_role_name(), node.get_name(), node.get_state_set()
                seen += 1
                stack.extend(c for c in (node.get_child_at_index(k) for k in range(node.get_child_count())) if c)
            except GLib.Error:
                pass
    return seen


nodes = walk(only_pid) if only_pid else 0
listener = Atspi.EventListener.new(on_event)
for e in EVENTS:
    listener.register(e)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, stop)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, stop)
print("ready", flush=True)
Atspi.event_main()
