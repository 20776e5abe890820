#!/usr/bin/env bash
# Throughput of GET /api/v1/health on loopback, against nginx serving the
# same JSON body as a static file, in one run and under the same load:
# wrk with 4 threads and 64 connections for 10 s each.
#
#   bench/http_health.sh
#
# Settings (environment):
#   SERVER_CMD   command that starts our server listening on 127.0.0.1:$OUR_PORT
#                (default: the real qorvan-server, in setup mode in an empty
#                folder; bench/health_server is a bare router for comparison)
#   BUILD        build folder for the default server (default: build)
#   OUR_PORT     our port (default 18080); NGINX_PORT nginx's (default 18081)
#   DURATION     wrk duration per run (default 10s)
#   ROUNDS       alternating runs of each server (default 1); on a busy machine
#                more rounds help, and the best run of each server is reported
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/install-deps"

BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUR_PORT="${OUR_PORT:-18080}"
NGINX_PORT="${NGINX_PORT:-18081}"
DURATION="${DURATION:-10s}"
ROUNDS="${ROUNDS:-1}"
THREADS=4
CONNECTIONS=64
PATH_=/api/v1/health

TMP="$(mktemp -d)"
if [ -z "${SERVER_CMD:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target qorvan-server
  mkdir -p "$TMP/install"
  SERVER_CMD="env -C $TMP/install SERVER_HOST=127.0.0.1 SERVER_PORT=$OUR_PORT QORVAN_INSTALL_DIR=$TMP/install $BUILD/bin/qorvan-server"
fi

OUR_PID=""
NGINX_PID=""
cleanup() {
  if [ -n "$OUR_PID" ]; then kill "$OUR_PID" 2>/dev/null || true; wait "$OUR_PID" 2>/dev/null || true; fi
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

# shellcheck source=bench/nginx_static.sh
. "$ROOT/bench/nginx_static.sh"

# Our server.
# shellcheck disable=SC2086
$SERVER_CMD >"$TMP/ours.out" 2>"$TMP/ours.err" &
OUR_PID=$!
wait_up "http://127.0.0.1:$OUR_PORT$PATH_"

# nginx with the same body, as the current user, everything in $TMP.
curl -fsS "http://127.0.0.1:$OUR_PORT$PATH_" >"$TMP/body.json"
nginx_static_start "$TMP/nginx" "$NGINX_PORT" "$PATH_" "$TMP/body.json"

run() {  # name port round
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$2$PATH_" >"$TMP/$1.$3.wrk"
}
wrk -t2 -c16 -d2s "http://127.0.0.1:$OUR_PORT$PATH_" >/dev/null  # warm-up
wrk -t2 -c16 -d2s "http://127.0.0.1:$NGINX_PORT$PATH_" >/dev/null
for r in $(seq 1 "$ROUNDS"); do
  run ours "$OUR_PORT" "$r"
  run nginx "$NGINX_PORT" "$r"
done

rps_of() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
best() {  # name -> file of its best round
  local bestf="" bestv=0 f v
  for f in "$TMP/$1".*.wrk; do
    v="$(rps_of "$f")"
    if awk -v a="$v" -v b="$bestv" 'BEGIN { exit !(a > b) }'; then bestv="$v"; bestf="$f"; fi
  done
  echo "$bestf"
}
pct() { awk -v p="$2" '$1 == p {print $2}' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ {print}' "$1"; }

echo "GET $PATH_ on loopback: wrk -t$THREADS -c$CONNECTIONS -d$DURATION, rounds: $ROUNDS"
if [ "$ROUNDS" -gt 1 ]; then
  for r in $(seq 1 "$ROUNDS"); do
    echo "  round $r: ours $(rps_of "$TMP/ours.$r.wrk") req/s, nginx $(rps_of "$TMP/nginx.$r.wrk") req/s"
  done
fi
printf '%-6s %12s %10s %10s %10s %10s\n' server req/s p50 p75 p90 p99
for n in ours nginx; do
  f="$(best $n)"
  printf '%-6s %12s %10s %10s %10s %10s\n' "$n" "$(rps_of "$f")" "$(pct "$f" 50%)" "$(pct "$f" 75%)" "$(pct "$f" 90%)" "$(pct "$f" 99%)"
  e="$(errors "$f")"
  if [ -n "$e" ]; then echo "  $n: $e"; fi
done
awk -v a="$(rps_of "$(best ours)")" -v b="$(rps_of "$(best nginx)")" 'BEGIN { printf "ratio ours/nginx: %.2f\n", a / b }'
