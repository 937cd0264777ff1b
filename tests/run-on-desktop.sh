#!/bin/sh
# Runs a command on a private X server of its own (Xvfb), for the tests that need a real desktop;
# they start the window manager and the notification-area host themselves.
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
