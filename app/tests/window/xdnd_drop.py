#!/usr/bin/python3
"""Drops a local file, or a list of addresses, on the window at a point of
the screen, as a file manager's drag does it over XDND: the addresses are
offered as text/uri-list, the drag enters the top-level window under the
point, moves to the point and drops, and the data goes to the window when it
asks for it.

    xdnd_drop.py X Y FILE [TIMEOUT_SECONDS]
    xdnd_drop.py X Y --list LIST_FILE [TIMEOUT_SECONDS]
    xdnd_drop.py X Y --text TEXT_FILE [TIMEOUT_SECONDS]

LIST_FILE holds one address a line, offered as it stands. TEXT_FILE is
offered as it stands as text (text/plain), as a browser's drag of selected
text carries it.

X and Y are screen (root window) coordinates. The drop is accepted or
refused by the window; the script waits until the window says it has
finished with the drop (the window may ask the user something first), then
prints "finished accepted=1 action=copy" (or what the window answered) and
exits 0. It exits 2 when no window under the point takes drops, when the
window refuses the drag, or when the window does not finish in time.
"""

import os
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, error, protocol

XDND_VERSION = 5


class DragSource:
    def __init__(self, addresses, timeout, text=None):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.deadline = time.monotonic() + timeout
        names = ["XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                 "XdndFinished", "XdndSelection", "XdndActionCopy", "TARGETS", "text/uri-list",
                 "_TESSALY_DRAG_TIME", "text/plain"]
        self.atom = {name: self.display.intern_atom(name) for name in names}
        self.uri_list = b"".join(a + b"\r\n" for a in addresses)
        self.text = text
        # What the drag offers: addresses, or a text.
        self.offered = self.atom["text/plain" if text is not None else "text/uri-list"]
        # An unmapped window of our own owns the drag's selection and receives the answers.
        self.window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                              event_mask=X.PropertyChangeMask)
        self.time = self.server_time()
        self.window.set_selection_owner(self.atom["XdndSelection"], self.time)
        self.display.flush()

    def server_time(self):
        """A real server timestamp: the one of a change to a property of our window."""
        self.window.change_property(self.atom["_TESSALY_DRAG_TIME"], Xatom.STRING, 8, b"", X.PropModeAppend)
        self.display.flush()
        event = self.wait_for(lambda e: e.type == X.PropertyNotify and e.window == self.window)
        return event.time

    def target_at(self, x, y):
        """The window under the point that takes drops (or its proxy) and the XDND version it speaks."""
        window = self.root
        while True:
            child = window.translate_coords(self.root, x, y).child
            if not child or child == X.NONE:
                return None, 0
            aware = child.get_full_property(self.atom["XdndAware"], Xatom.ATOM)
            if aware and aware.value:
                proxy = child.get_full_property(self.atom["XdndProxy"], Xatom.WINDOW)
                target = child
                if proxy and proxy.value:
                    target = self.display.create_resource_object("window", proxy.value[0])
                return (child, target), min(XDND_VERSION, aware.value[0])
            window = child

    def send(self, window, to, kind, data):
        data = list(data) + [0] * (5 - len(data))
        event = protocol.event.ClientMessage(window=window, client_type=self.atom[kind], data=(32, data))
        to.send_event(event, event_mask=0)
        self.display.flush()

    def answer_selection_request(self, event):
        prop = event.property if event.property != X.NONE else event.target
        if event.target == self.offered:
            data = self.uri_list if self.text is None else self.text
            event.requestor.change_property(prop, self.offered, 8, data)
        elif event.target == self.atom["TARGETS"]:
            event.requestor.change_property(prop, Xatom.ATOM, 32, [self.atom["TARGETS"], self.offered])
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                selection=event.selection, target=event.target, property=prop)
        event.requestor.send_event(notify, event_mask=0)
        self.display.flush()

    def wait_for(self, wanted):
        """The next event that is wanted; answers the window's requests for the data meanwhile."""
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if event.type == X.SelectionRequest and event.selection == self.atom["XdndSelection"]:
                    self.answer_selection_request(event)
                    continue
                if wanted(event):
                    return event
            left = self.deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.display.fileno()], [], [], min(left, 0.1))

    def message(self, kind):
        return lambda e: e.type == X.ClientMessage and e.client_type == self.atom[kind]


def main():
    args = sys.argv[1:]
    listed = len(args) > 2 and args[2] == "--list"
    texted = len(args) > 2 and args[2] == "--text"
    if listed or texted:
        del args[2]
    if len(args) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    x, y = int(args[0]), int(args[1])
    timeout = float(args[3]) if len(args) == 4 else 120.0
    text = None
    addresses = []
    if listed:
        with open(args[2], "rb") as f:
            addresses = [line.strip() for line in f.read().split(b"\n") if line.strip()]
    elif texted:
        with open(args[2], "rb") as f:
            text = f.read()
    else:
        addresses = [("file://" + urllib.parse.quote(os.path.abspath(args[2]))).encode("utf-8")]
    source = DragSource(addresses, timeout, text)
    windows, version = source.target_at(x, y)
    if not windows:
        print("no window that takes drops at %d,%d" % (x, y), file=sys.stderr)
        return 2
    toplevel, target = windows
    source_id = source.window.id
    source.send(toplevel, target, "XdndEnter", [source_id, version << 24, source.offered])
    source.send(toplevel, target, "XdndPosition",
                [source_id, 0, (x << 16) | (y & 0xFFFF), source.time, source.atom["XdndActionCopy"]])
    status = source.wait_for(source.message("XdndStatus"))
    if status is None or not status.data[1][1] & 1:
        source.send(toplevel, target, "XdndLeave", [source_id])
        source.display.sync()  # the leave reaches the window before this connection goes
        print("the window refused the drag" if status else "the window never answered the drag", file=sys.stderr)
        return 2
    source.send(toplevel, target, "XdndDrop", [source_id, 0, source.time])
    finished = source.wait_for(source.message("XdndFinished"))
    if finished is None:
        print("the window did not finish the drop in time", file=sys.stderr)
        return 2
    accepted = finished.data[1][1] & 1
    action = finished.data[1][2]
    names = {source.atom["XdndActionCopy"]: "copy", X.NONE: "none"}
    print("finished accepted=%d action=%s" % (accepted, names.get(action, str(action))))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except error.DisplayError as failure:
        print("no display: %s" % failure, file=sys.stderr)
        sys.exit(2)
