#!/usr/bin/env bash
# Throughput of GET /api/v1/auth/me with a valid token: wrk with 4 threads
# and 64 connections against the real server binary, started in normal mode
# on a fresh installation (an embedded database pair in a temporary folder,
# one user, onboarding and first run complete). Every "me" reloads the
# user's profile from the database, so this measures the sign-in profile
# path under load as much as the request road.
#
# In the same run, once the server has stopped: nginx serving a static file
# under the same load (bench/http_health.sh's method), and the database floor
# (bench/auth_me_floor: the statements of one "me" from as many threads, in
# process, on the same database and pool limits). It prints the ratios of
# /auth/me to both.
#
#   bench/login_me.sh
#
# Settings (environment):
#   BUILD      build folder whose bin/qorvan-server is used (default: build)
#   PORT       the server's loopback port (default 18090)
#   DURATION   wrk duration (default 10s)
#   JOIN_TABLES 1 (default) gives the database the small branch, department,
#              party, warehouse and role-link tables a user row joins, as an
#              installation with those subsystems has; 0 leaves them out, so
#              every profile takes the fallback reads
#   PERF_DATA  when set, the server runs under `perf record` writing there, with
#              PERF_ARGS (default -g; "--call-graph dwarf -F 499" reads better stacks)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18090}"
NGINX_PORT="${NGINX_PORT:-$((PORT + 1))}"
DURATION="${DURATION:-10s}"
JOIN_TABLES="${JOIN_TABLES:-1}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

for tool in wrk isql-fb curl nginx; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done
FLOOR="$BUILD/bin/auth_me_floor"
if [ ! -x "$SERVER" ] || [ ! -x "$FLOOR" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target qorvan-server auth_me_floor
fi

TMP="$(mktemp -d)"
NGINX_PID=""
cleanup() {
  stop_server
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
# shellcheck source=bench/nginx_static.sh
. "$ROOT/bench/nginx_static.sh"
# shellcheck source=bench/fresh_install.sh
. "$ROOT/bench/fresh_install.sh"
trap cleanup EXIT

fresh_install_create
fresh_install_start
fresh_install_sign_in
USER_ID=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/auth/me" | sed -n 's/.*"user":{"id":\([0-9]*\).*/\1/p')
curl -fs "$BASE/health" >"$TMP/health.json"

OUT=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Authorization: Bearer $TOKEN" "$BASE/auth/me")
echo "$OUT"
RPS=$(echo "$OUT" | awk '/^Requests\/sec:/ {print $2}')
P99=$(echo "$OUT" | awk '$1 == "99%" {print $2}')
NON2XX=$(echo "$OUT" | awk '/Non-2xx/ {print $NF}')
stop_server

nginx_static_start "$TMP/nginx" "$NGINX_PORT" /api/v1/health "$TMP/health.json"
wrk -t2 -c16 -d2s "http://127.0.0.1:$NGINX_PORT/api/v1/health" >/dev/null  # warm-up
NGINX_RPS=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$NGINX_PORT/api/v1/health" |
  awk '/^Requests\/sec:/ {print $2}')
kill "$NGINX_PID" 2>/dev/null || true
wait "$NGINX_PID" 2>/dev/null || true
NGINX_PID=""

SECONDS_=$(echo "$DURATION" | sed 's/s$//')
FLOOR_OUT=$(QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" \
  "$FLOOR" "$MAIN" "${USER_ID:-1}" "$USERNAME" "$CONNECTIONS" "$SECONDS_" 2>&1 | tail -1)
FLOOR_RPS=$(echo "$FLOOR_OUT" | sed -n 's/.*: \([0-9.]*\) profiles\/s.*/\1/p')

echo
echo "GET /api/v1/auth/me, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
echo "nginx static file, same load: ${NGINX_RPS} requests/s"
echo "$FLOOR_OUT"
awk -v a="$RPS" -v b="$NGINX_RPS" -v f="${FLOOR_RPS:-0}" 'BEGIN {
  printf "ratio /auth/me / nginx: %.3f\n", a / b
  if (f > 0) printf "ratio /auth/me / in-process floor: %.2f\n", a / f
}'
