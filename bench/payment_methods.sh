#!/usr/bin/env bash
# Throughput of GET /api/v1/payment-methods (the eleven standard tenders,
# linked to a cash box and a bank account made before the first request):
# wrk with 1 and with 64 connections against the real server binary on a
# fresh installation (bench/signed_in_server.sh). Every request runs the
# payment-method ensure (repairs, the tender read, the card types, the
# default lookups, the backfill read and the card links) before its page.
#
# Once the server has stopped, bench/route_statements counts the
# statements of one such request in process on the same database.
#
#   bench/payment_methods.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18095)
#   DURATION    wrk duration (default 10s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18095}"
DURATION="${DURATION:-10s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi

post() {  # path json
  curl -fs -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d "$2" "$BASE$1" >/dev/null
}
post /bank-accounts '{"name":"Safe","formType":"صندوق مالية (خزنة)"}'
post /bank-accounts '{"name":"Bank","formType":"حساب بنكي"}'

# The first request seeds and links the tenders.
FIRST=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/payment-methods")
TOTAL=$(echo "$FIRST" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != 11 ] || ! echo "$FIRST" | grep -q '"bankAccountId":[0-9]'; then
  echo "the first list answered totalCount ${TOTAL:-none} or no linked tender" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

SUMMARY=""
for c in 1 64; do
  THREADS=$(( c < 4 ? c : 4 )) CONNECTIONS=$c
  signed_in_wrk "$BASE/payment-methods"
  if [ -n "$NON2XX" ]; then echo "non-2xx replies at $c connections: $NON2XX" >&2; fi
  SUMMARY+="GET /api/v1/payment-methods, $c connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"$'\n'
done
signed_in_server_stop
signed_in_statements /api/v1/payment-methods

echo
printf '%s' "$SUMMARY"
echo "$STATEMENTS"
