# What the server benchmarks that work on a stored collection share: a server of their own on a new
# cluster in $work, a signed-in account, psql on its database, and wrk and pgbench figures (for
# $seconds at $connections connections). Sourced after `work`, `server` and `pgbin` are set.

json() { python3 -c "import json, sys; print(json.load(sys.stdin)$1)"; }

# Starts the server (extra arguments are passed on); sets server_pid, port, pgport and base.
start_server() {
  pgport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  coproc SERVER { exec "$server" --mode cloud --data-dir "$work/pg" --pg-port "$pgport" --api-port 0 "$@" 2>>"$work/server.err"; }
  server_pid=$SERVER_PID
  while read -r line <&"${SERVER[0]}"; do
    [[ $line =~ ^VESKLAR_READY\ ([0-9]+) ]] && { port=${BASH_REMATCH[1]}; break; }
  done
  [[ -n ${port:-} ]] || { echo "server did not start: $(cat "$work/server.err")" >&2; exit 1; }
  base=http://127.0.0.1:$port/api
}

stop_server() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  server_pid=
}

# Registers and signs in the given e-mail address; sets token, user and auth (the header).
sign_in() {
  curl -sf -X POST "$base/auth/register" -H 'Content-Type: application/json' \
    -d "{\"name\":\"Bench\",\"email\":\"$1\",\"password\":\"bench password\",\"website\":\"\",\"lang\":\"en\"}" >/dev/null
  local login
  login=$(curl -sf -X POST "$base/auth/login" -H 'Content-Type: application/json' \
    -d "{\"login\":\"$1\",\"username\":\"$1\",\"password\":\"bench password\"}")
  token=$(json "['token']" <<<"$login")
  user=$(json "['user']['id']" <<<"$login")
  auth="Authorization: Bearer $token"
}

psql() { PGPASSWORD=$(cat "$work/pg/vesklar-db.secret") "$pgbin/psql" -h 127.0.0.1 -p "$pgport" -U vesklar vesklar -Atc "$1"; }

# wrk for $seconds at $connections connections, two threads, signed in, with the given arguments (a
# URL, or -s script and the server's address): "N req/s, p50 X, p99 Y", and the non-2xx answers if any.
wrk_figures() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "$auth" "$@" |
    awk '/ 50%/ { p50 = $2 } / 99%/ { p99 = $2 } /Requests\/sec/ { rps = $2 } /Non-2xx/ { bad = $4 } END { printf "%s req/s, p50 %s, p99 %s%s", rps, p50, p99, bad ? ", non-2xx " bad : "" }'
}

# The same with p95 beside p50 and p99 (wrk's --latency table has no p95; its Lua done() hook does):
# "N req/s, p50 X ms, p95 Y ms, p99 Z ms", and the non-2xx answers if any. Arguments: a URL, or
# -s script and the server's address.
wrk_percentiles() {
  cat >"$work/percentiles.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("PERCENTILES %.0f req/s, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms%s\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(95) / 1000,
    latency:percentile(99) / 1000, summary.errors.status > 0 and (", non-2xx " .. summary.errors.status) or ""))
end
LUA
  # wrk takes one script: a request script given first (-s file) gets the hook appended.
  local script=$work/percentiles.lua
  if [[ ${1:-} == -s ]]; then
    cat "$2" "$work/percentiles.lua" >"$work/percentiles-with-requests.lua"
    script=$work/percentiles-with-requests.lua
    shift 2
  fi
  wrk -t2 -c"$connections" -d"${seconds}s" -H "$auth" -s "$script" "$@" | sed -n 's/^PERCENTILES //p'
}

# pgbench running a script on the server's database for $seconds with the given number of clients
# and query protocol (prepared by default), every transaction's latency logged (microseconds, one line
# each, in $work/pgbench_latencies).
pgbench_run() {
  local script=$1 clients=$2 protocol=${3:-prepared}
  rm -f "$work"/pgbench_log.* "$work/pgbench_latencies"
  (cd "$work" && PGPASSWORD=$(cat "$work/pg/vesklar-db.secret") "$pgbin/pgbench" -h 127.0.0.1 -p "$pgport" \
    -U vesklar -n -M "$protocol" -c "$clients" -j 2 -T "$seconds" -l --log-prefix=pgbench_log -f "$script" vesklar \
    >"$work/pgbench.out" 2>&1) || { echo "pgbench failed: $(tail -3 "$work/pgbench.out")"; return 1; }
  # Each log line: client, transaction, its latency in microseconds, ...
  cat "$work"/pgbench_log.* | awk '{ print $3 }' | sort -n >"$work/pgbench_latencies"
}

# "N tps, pA X ms, pB Y ms, ..." for the given percentiles of the last pgbench_run.
pgbench_summary() {
  local tps
  tps=$(awk '/^tps/ { printf "%d", $3 }' "$work/pgbench.out")
  awk -v tps="$tps" -v wanted="$*" '{ l[NR] = $1 } END {
    n = split(wanted, p, " "); out = tps " tps"
    for (i = 1; i <= n; i++) out = out sprintf(", p%s %.2fms", p[i], l[int(NR * p[i] / 100)] / 1000)
    printf "%s", out }' "$work/pgbench_latencies"
}

# "N tps, p50 X ms, p99 Y ms", the percentiles from pgbench's log of every transaction.
pgbench_figures() {
  pgbench_run "$@" || return 0
  pgbench_summary 50 99
}

# The same with p95.
pgbench_percentiles() {
  pgbench_run "$@" || return 0
  pgbench_summary 50 95 99
}
