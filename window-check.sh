#!/bin/bash
# Brings the window up in the fresh root, as a new user would: scripts/run with a display.
scripts/sample-log >/dev/null 2>&1 || { echo "sample-log failed"; exit 1; }
apt-get install -y -qq xvfb x11-utils imagemagick >/dev/null 2>&1 || { echo "no xvfb"; exit 1; }
Xvfb :7 -screen 0 1280x800x24 >/dev/null 2>&1 &
sleep 1
export DISPLAY=:7
(cd sample && ../scripts/run app.csv) > /tmp/run.log 2>&1 &
for i in $(seq 600); do xwininfo -root -tree 2>/dev/null | grep -q '"Logsifter"' && break; sleep 0.5; done
sleep 3
xwininfo -root -tree | grep -i logsifter >&2
import -window root /tmp/window.png && base64 -w0 /tmp/window.png
