#!/usr/bin/env bash
# GET /api/v1/users on the real server binary, signed in as a full-access
# administrator, over a fresh embedded installation holding USERS users
# (default 5000; bench/users_list_seed writes them with the tables a user
# row joins). Three loads, wrk with 4 threads and a 30 s time-out (the
# server's own), so slow replies count in the latencies: a page of 50 (64
# connections), a search (64 connections) and `all` (every user in one
# reply; 8 connections). Before the server starts, the seeder
# times in process one ensureUserSchema, which every user route runs and
# which reads every user to convert legacy rows, next to one page of 50.
#
#   bench/users_list.sh
#
# Settings (environment):
#   BUILD            build folder (default: build)
#   PORT             the server's loopback port (default 18095)
#   DURATION         wrk duration per load (default 10s)
#   USERS            users besides the administrator (default 5000)
#   CONNECTIONS      connections of the page and search loads (default 64)
#   ALL_CONNECTIONS  connections of the `all` load (default 8)
#   KEEP             a folder that keeps the installation afterwards (env.sh
#                    holds its passwords), for bench/sweep_kept.sh or isql
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18095}"
DURATION="${DURATION:-10s}"
USERS="${USERS:-5000}"
THREADS=4
CONNECTIONS="${CONNECTIONS:-64}"
ALL_CONNECTIONS="${ALL_CONNECTIONS:-8}"
SERVER="$BUILD/bin/qorvan-server"
SEED="$BUILD/bin/users_list_seed"

for tool in wrk isql-fb curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done
if [ ! -x "$SERVER" ] || [ ! -x "$SEED" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target qorvan-server users_list_seed
fi

TMP="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
# shellcheck source=bench/qorvan_server.sh
. "$ROOT/bench/qorvan_server.sh"

DATA="$TMP/data"
mkdir -p "$DATA" "$TMP/work"
MAIN="$DATA/QORVANDB.FDB"
FILES="$DATA/QORVANDBFILES.FDB"
# Embedded isql ignores the password; the server never sees this one.
DBPASS="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
IDENTITY_KEY="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
ADMIN=bench
PASSWORD="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
for f in "$MAIN" "$FILES"; do
  echo "CREATE DATABASE '$f' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;" |
    isql-fb -q -user SYSDBA -password "$DBPASS" >/dev/null
done

SEED_OUT=$(QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" \
  "$SEED" "$MAIN" "$USERS" "$ADMIN" "$PASSWORD" 2>&1 | tail -1)
echo "$SEED_OUT"

(
  cd "$TMP/work"
  export QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES"
  export QORVAN_INSTALL_DIR="$TMP" SERVER_HOST=127.0.0.1 SERVER_PORT="$PORT"
  export QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY"
  export QORVAN_DB_PASSWORD="$DBPASS"
  unset FIREBIRD_DSN
  exec "$SERVER" >"$TMP/server.log" 2>&1
) &
SERVER_PID=$!

BASE="http://127.0.0.1:$PORT/api/v1"
server_wait_up "$BASE" "$SERVER_PID" "$TMP/server.log"

TOKEN=$(server_sign_in "$BASE" "$ADMIN" "$PASSWORD" "$MAIN" "$FILES" "$TMP/server.log")
AUTH="Authorization: Bearer $TOKEN"
# The replies must be lists before they are timed. `all` is refused over
# the lists' 10,000 rows: with more users it is left out.
LOADS="page search"
[ "$USERS" -ge 10000 ] || LOADS="page search all"
QUERIES=("" "?search=user04242")
[ "$USERS" -ge 10000 ] || QUERIES+=("?all=true")
for q in "${QUERIES[@]}"; do
  curl -fs -H "$AUTH" "$BASE/users$q" | grep -q '"status":"ok"' || { echo "GET /users$q failed" >&2; exit 1; }
done
curl -fs -H "$AUTH" "$BASE/users?search=Employee%20421" | sed -n 's/.*"totalCount":\([0-9]*\).*/search "Employee 421" finds \1 users/p'

load() {  # name connections query [wrk options]
  local name="$1" conns="$2" query="$3"
  shift 3
  wrk -t"$THREADS" -c"$conns" -d"$DURATION" --latency "$@" -H "$AUTH" "$BASE/users$query" >"$TMP/$name.wrk"
}
wrk -t2 -c8 -d2s -H "$AUTH" "$BASE/users" >/dev/null  # warm-up
load page "$CONNECTIONS" "" --timeout 30s
load search "$CONNECTIONS" "?search=Employee%20421" --timeout 30s
[ "$USERS" -ge 10000 ] || load all "$ALL_CONNECTIONS" "?all=true" --timeout 30s

echo
echo "GET /api/v1/users, $((USERS + 1)) users, wrk -t$THREADS -d$DURATION"
printf '%-8s %6s %12s %10s %10s  %s\n' load conns req/s p50 p99 errors
for n in $LOADS; do
  f="$TMP/$n.wrk"
  c=$CONNECTIONS
  if [ "$n" = all ]; then c=$ALL_CONNECTIONS; fi
  printf '%-8s %6s %12s %10s %10s  %s\n' "$n" "$c" \
    "$(awk '/^Requests\/sec:/ {print $2}' "$f")" "$(awk '$1 == "50%" {print $2}' "$f")" \
    "$(awk '$1 == "99%" {print $2}' "$f")" "$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$f")"
done

if [ -n "${KEEP:-}" ]; then
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
  mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/" &&
    printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/data/QORVANDB.FDB" \
      "$KEEP/data/QORVANDBFILES.FDB" "$DBPASS" "$ADMIN" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
fi
