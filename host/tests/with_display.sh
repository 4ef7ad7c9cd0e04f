#!/usr/bin/env bash
# Runs a command under its own X server. The search for a free display starts at a random number:
# several test runs on one machine starting `xvfb-run -a` together would otherwise pick the same one.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1400x1000x24" "$@"
