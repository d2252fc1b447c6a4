#!/bin/sh
# Runs a program that draws with OpenGL: on the display there is, else
# under a virtual one (xvfb-run), as the build step that makes the mirror's
# data needs one.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
