#!/usr/bin/env bash
# Stands in for the local server in the window tests: reports its phases and readiness the way the
# real one does, records its arguments, and stops on the line "shutdown" (after a delay if asked).
record=${VESKLAR_FAKE_SIDECAR_RECORD:?}
printf '%s\n' "$@" > "$record.args"
echo "start $$" >> "$record"
echo "VESKLAR_PHASE postgres"
sleep 0.2
echo "VESKLAR_PHASE server"
sleep 0.2
echo "VESKLAR_READY ${VESKLAR_FAKE_SIDECAR_PORT:-4123}"
while read -r line; do
  if [[ $line == shutdown ]]; then
    sleep "${VESKLAR_FAKE_SIDECAR_STOP_DELAY:-0}"
    echo "shutdown $$" >> "$record"
    exit 0
  fi
done
echo "stdin closed $$" >> "$record"
