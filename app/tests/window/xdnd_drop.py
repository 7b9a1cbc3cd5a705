#!/usr/bin/python3
"""Drops a list of addresses on an X window, as a file manager's drag would.

Usage: xdnd_drop.py <target window id> <file with one address a line>

Speaks the drag-and-drop protocol (version 5) as the drag source: enters the
target with the type text/uri-list, moves to the middle of the window, drops
there and hands the list over when the target asks for it. Prints "accepted"
or "refused" (the target's answer to the position) and, once the target says
the drop is finished, "finished"; exits non-zero when the target does not
answer in time.
"""

import sys
import time

from Xlib import X, Xatom, display, protocol

TIMEOUT_S = 120.0


def main():
    target_id = int(sys.argv[1], 0)
    with open(sys.argv[2], "rb") as f:
        addresses = [line.strip() for line in f.read().split(b"\n") if line.strip()]
    payload = b"".join(a + b"\r\n" for a in addresses)

    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    uri_list = atom("text/uri-list")
    targets = atom("TARGETS")
    selection = atom("XdndSelection")
    copy = atom("XdndActionCopy")

    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                event_mask=X.PropertyChangeMask)
    # A real server time for the selection: the time of a property change.
    source.change_property(atom("XDND_SOURCE_TIME"), Xatom.STRING, 8, b"now")
    now = X.CurrentTime
    while True:
        e = d.next_event()
        if e.type == X.PropertyNotify and e.window.id == source.id:
            now = e.time
            break
    source.set_selection_owner(selection, now)
    d.flush()

    target = d.create_resource_object("window", target_id)
    geometry = target.get_geometry()
    # The middle of the target, in the root window's coordinates.
    place = root.translate_coords(target, geometry.width // 2, geometry.height // 2)

    def send(kind, data):
        message = protocol.event.ClientMessage(window=target, client_type=atom(kind), data=(32, data))
        target.send_event(message, event_mask=0)
        d.flush()

    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (place.x << 16) | (place.y & 0xFFFF), now, copy])

    deadline = time.monotonic() + TIMEOUT_S
    dropped = False
    while time.monotonic() < deadline:
        if not d.pending_events():
            time.sleep(0.005)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == atom("XdndStatus") and not dropped:
            accepted = e.data[1][1] & 1
            print("accepted" if accepted else "refused", flush=True)
            if not accepted:
                send("XdndLeave", [source.id, 0, 0, 0, 0])
                return 1
            send("XdndDrop", [source.id, 0, now, 0, 0])
            dropped = True
        elif e.type == X.SelectionRequest:
            requestor = e.requestor
            prop = e.property if e.property != X.NONE else e.target
            if e.target == uri_list:
                requestor.change_property(prop, uri_list, 8, payload)
            elif e.target == targets:
                requestor.change_property(prop, Xatom.ATOM, 32, [targets, uri_list])
            else:
                prop = X.NONE
            notify = protocol.event.SelectionNotify(time=e.time, requestor=requestor, selection=e.selection,
                                                    target=e.target, property=prop)
            requestor.send_event(notify)
            d.flush()
        elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
            print("finished", flush=True)
            return 0
    print("no answer", flush=True)
    return 2


if __name__ == "__main__":
    sys.exit(main())
