#!/usr/bin/env bash
# The workshop's schema chain and its device list. First the warm head step
# in process (build/bin/workshop_chain: statements, DDL and µs per call), then
# GET /api/v1/customer-devices on the real server binary on a fresh
# installation (bench/signed_in_server.sh): the first request makes the
# workshop tables; with the server stopped isql writes DEVICES devices of 200
# customers; wrk reads a page of 50 and a search with CONNECTIONS
# connections; once the server has stopped again route_statements counts in
# process the statements of a steady request of each.
#
#   bench/workshop_chain.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18171)
#   DEVICES      devices stored (default 100000)
#   DURATION     wrk duration (default 20s)
#   CONNECTIONS  connections (default 64)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18171}"
DEVICES="${DEVICES:-100000}"
DURATION="${DURATION:-20s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements workshop_chain

"$BUILD/bin/workshop_chain" --benchmark_min_time=2

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

start_signed_in
if ! api GET /customer-devices >/dev/null; then
  echo "GET /api/v1/customer-devices failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE c INTEGER;
BEGIN
  WHILE (i <= 200) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Customer ' || :i, 2);
    i = i + 1;
  END
  SELECT MIN("accountId") FROM "account" WHERE "accountType" = 2 INTO :c;
  i = 1;
  WHILE (i <= $DEVICES) DO
  BEGIN
    INSERT INTO "customerDevice" ("customerDeviceCustomerId", "customerDeviceSerial", "customerDeviceModel",
      "customerDeviceTypeTxtId", "customerDeviceWarrantyKind")
      VALUES (:c + MOD(:i, 200), 'SN' || LPAD(:i, 8, '0'), 'Model ' || MOD(:i, 37), MOD(:i, 3) + 1, 'None');
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

SUMMARY=""
for TARGET in "/customer-devices?page=3&pageSize=50" "/customer-devices?search=SN0004&pageSize=50"; do
  start_signed_in
  signed_in_wrk "$BASE$TARGET"
  signed_in_server_stop
  signed_in_statements "/api/v1$TARGET"
  SUMMARY+="GET /api/v1$TARGET over $DEVICES devices, $CONNECTIONS connections, $DURATION: ${RPS} requests/s,"
  SUMMARY+=" p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"$'\n'
  SUMMARY+="  $STATEMENTS"$'\n'
done

echo
printf '%s' "$SUMMARY"
