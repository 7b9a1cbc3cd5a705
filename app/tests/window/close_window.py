#!/usr/bin/python3
"""Asks a window to close as a window manager's close button does: a
WM_DELETE_WINDOW message of the WM_PROTOCOLS kind to the window.

    close_window.py WINDOW_ID

Exits 0 once the message is sent.
"""

import sys

from Xlib import X, display, protocol


def main():
    shown = display.Display()
    window = shown.create_resource_object("window", int(sys.argv[1], 0))
    protocols = shown.intern_atom("WM_PROTOCOLS")
    delete = shown.intern_atom("WM_DELETE_WINDOW")
    message = protocol.event.ClientMessage(window=window, client_type=protocols,
                                           data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    shown.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
