#!/usr/bin/env python3
# Asks a window to close as a window manager does when its close button is
# pressed: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind, sent to the
# window itself. Usage: wm_close.py <window id>
import sys

from Xlib import X, display, protocol


def main():
    screen = display.Display()
    window = screen.create_resource_object("window", int(sys.argv[1], 0))
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    message = protocol.event.ClientMessage(window=window, client_type=protocols,
                                           data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    # A round trip before the connection goes: the server may see a client
    # hang up before it has read the requests still on its way, and drop them.
    screen.sync()
    screen.close()


if __name__ == "__main__":
    main()
