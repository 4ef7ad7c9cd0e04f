#!/usr/bin/env bash
# `scripts/run` without a display: the user is told where the interface is, in one line once it
# serves, and the server's start-up markers go to its log only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
api_port=$(free_port)
pg_port=$(free_port)
out=$scratch/out.txt

env -u DISPLAY -u WAYLAND_DISPLAY VESKLAR_RUN_DATA="$scratch/data" VESKLAR_PORT="$api_port" \
  VESKLAR_PG_PORT="$pg_port" setsid "$root/scripts/run" >"$out" 2>"$scratch/err.txt" &
group=$!
stop() {
  kill -TERM -- "-$group" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
fail() {
  echo "FAIL: $*"
  echo "--- what the user saw:"; cat "$out"
  echo "--- errors:"; cat "$scratch/err.txt"
  exit 1
}

address="http://127.0.0.1:$api_port/"
for _ in $(seq 1 600); do
  grep -q "Vesklar is at $address" "$out" && break
  kill -0 "$group" 2>/dev/null || fail "scripts/run ended before it served"
  sleep 0.2
done
grep -q "Vesklar is at $address" "$out" || fail "no address within two minutes"
curl -fsS "$address" >/dev/null || fail "nothing answers at $address"
[[ $(grep -c 'Vesklar is at' "$out") -eq 1 ]] || fail "the address is printed more than once"
! grep -q 'VESKLAR_' "$out" || fail "start-up markers reached the user"
log=$scratch/data/server.log
grep -q '^VESKLAR_PHASE ' "$log" || fail "no start-up phase in $log"
grep -q "^VESKLAR_READY $api_port\$" "$log" || fail "no ready marker in $log"
echo "ok: $(wc -l <"$out") lines for the user, $(grep -c '^VESKLAR_' "$log") markers in the log"
