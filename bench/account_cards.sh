#!/usr/bin/env bash
# Throughput of GET /api/v1/account-cards (the first page of 50 of the seed
# chart): wrk with 4 threads and 64 connections against the real server
# binary on a fresh installation (bench/signed_in_server.sh) whose chart the
# first request has seeded. Every list request runs the chart's ensure
# (table and column probes, the seed read and the link repair) before its
# page, so this measures that ensure under load as much as the list.
#
# Once the server has stopped, bench/route_statements counts the
# statements of one such request in process (the same route table, no
# transport) on the same database.
#
#   bench/account_cards.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18094)
#   DURATION    wrk duration (default 10s)
#   PERF_DATA   when set, the server runs under `perf record` writing there
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18094}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi

# The first request seeds the chart.
TOTAL=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/account-cards" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != 29 ]; then
  echo "the first list answered totalCount ${TOTAL:-none}, not 29" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

signed_in_wrk "$BASE/account-cards"
signed_in_server_stop
signed_in_statements /api/v1/account-cards

echo
echo "GET /api/v1/account-cards, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
echo "$STATEMENTS"
