#!/usr/bin/env bash
# Runs one test on an X server of its own, so that no other test's window covers, uncovers or
# exposes its windows (each of which would make them draw a frame) and no other test uses up
# the server's clients.
unset DISPLAY
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/deps.sh"
tvx_with_display "$@"
