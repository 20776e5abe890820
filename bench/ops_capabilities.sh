#!/usr/bin/env bash
# GET /api/v1/ops/capabilities on the real server binary, signed in as a
# full-access administrator: wrk with 4 threads and 64 connections. After
# the first success the catalog upkeep the route runs reads nothing (the
# database identity is kept per handle), so this measures the request road
# and the capability checks. Before the server starts, bench/ops_audit_seed
# fills the database with PROFILES profiles, ROLES roles and USERS users and
# times one permission audit in process; once the server is up, one GET
# /api/v1/ops/permission-audit is timed over HTTP as well.
#
#   bench/ops_capabilities.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18096)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  wrk connections (default 64)
#   PROFILES, ROLES, USERS  the seeded sizes (default 300, 100, 2000)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18096}"
DURATION="${DURATION:-10s}"
CONNECTIONS="${CONNECTIONS:-64}"
PROFILES="${PROFILES:-300}"
ROLES="${ROLES:-100}"
USERS="${USERS:-2000}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server ops_audit_seed
signed_in_install "$TMP"

QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" \
  "$BUILD/bin/ops_audit_seed" "$MAIN" "$PROFILES" "$ROLES" "$USERS" 2>&1 | tail -1

signed_in_server_start "$TMP" "$PORT" || { cat "$TMP/server.log" >&2; exit 1; }
signed_in_token "$PORT" || { cat "$TMP/server.log" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT/api/v1"
AUTH="Authorization: Bearer $TOKEN"
curl -fs -H "$AUTH" "$BASE/ops/capabilities" | grep -q '"canUsersManage":true' ||
  { echo "GET /ops/capabilities failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
AUDIT_S=$(curl -fs -o "$TMP/audit.json" -w '%{time_total}' -H "$AUTH" "$BASE/ops/permission-audit")
grep -q '"status":"ok"' "$TMP/audit.json" || { echo "GET /ops/permission-audit failed" >&2; exit 1; }

wrk -t2 -c8 -d2s -H "$AUTH" "$BASE/ops/capabilities" >/dev/null  # warm-up
wrk -t4 -c"$CONNECTIONS" -d"$DURATION" --latency --timeout 30s -H "$AUTH" "$BASE/ops/capabilities" >"$TMP/caps.wrk"

echo
echo "GET /api/v1/ops/capabilities, wrk -t4 -c$CONNECTIONS -d$DURATION"
printf '%12s %10s %10s  %s\n' req/s p50 p99 errors
printf '%12s %10s %10s  %s\n' "$(awk '/^Requests\/sec:/ {print $2}' "$TMP/caps.wrk")" \
  "$(awk '$1 == "50%" {print $2}' "$TMP/caps.wrk")" "$(awk '$1 == "99%" {print $2}' "$TMP/caps.wrk")" \
  "$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$TMP/caps.wrk")"
echo "GET /api/v1/ops/permission-audit over HTTP ($PROFILES+ profiles, $ROLES roles, $USERS users): ${AUDIT_S} s"
