#!/usr/bin/env bash
# Throughput of the room register: GET /api/v1/rooms (a page of 50 sorted by
# building), /rooms?search=10 and /rooms/:id over 10,000 rooms whose links
# (building, type, both text masters, card, cost centre, tax, item group,
# party) are all filled and 200 room types, wrk at 1 and 64 connections
# against the real server binary on a fresh installation
# (bench/signed_in_server.sh). The first requests make the tables; the
# server then stops (the embedded database opens exclusively), isql writes
# the rows, and the server starts again for the runs.
#
# Once the server has stopped again, bench/route_statements counts the
# statements of each request in process on the same database: on a ready
# database none of them is DDL.
#
#   bench/rooms_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18097)
#   ROWS         rooms (default 10000)
#   TYPES        room types (default 200)
#   DURATION     wrk duration (default 10s)
#   KEEP         a folder that keeps the seeded installation (env.sh and
#                data/) for bench/server_timing_ab.sh; SEED_ONLY=1 stops
#                after the seed
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
ROWS="${ROWS:-10000}"
TYPES="${TYPES:-200}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-1}"
CONNECTIONS=1
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

start_signed_in
for path in rooms room-types buildings; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$path"; then
    echo "GET /api/v1/$path failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "account" ("accountTxt", "accountType", "accountIsDeleted") VALUES ('Housekeeper', 0, FALSE);
INSERT INTO "tax" ("taxTxt", "taxPercent") VALUES ('VAT', 14);
INSERT INTO "costCenter" ("costCenterTxt") VALUES ('Rooms');
INSERT INTO "accountCard" ("accountCardTxt") VALUES ('Room income');
INSERT INTO "iGroup" ("iGroupTxt") VALUES ('Stays');
INSERT INTO "serviceClientType" ("serviceClientTypeTxt", "serviceClientTypeType") VALUES ('Guests', 0);
INSERT INTO "roomCategory" ("roomCategoryTxt", "roomCategoryType") VALUES ('Standard', 0);
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 100) DO
  BEGIN
    INSERT INTO "building" ("buildingTxt", "buildingIsDeleted") VALUES ('Building ' || :i, FALSE);
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $TYPES) DO
  BEGIN
    INSERT INTO "roomType" ("roomTypeTxt", "roomTypeDailyCost", "roomTypeIsDeleted") VALUES ('Type ' || :i, 100, FALSE);
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "room" ("roomNumber", "roomTxt", "roomTxt2", "roomDailyPrice", "roomBuildingId", "roomTypeId",
      "roomServiceClientTypeId", "roomStatus", "roomAccountCardId", "roomCostCenterId", "roomTaxId",
      "roomCategoryId", "roomGroupId", "roomAccountId", "roomLastMaintenance", "roomIsDeleted")
      VALUES (:i, 'Room ' || :i, 'Wing ' || MOD(:i, 7), 250, MOD(:i, 100) + 1, MOD(:i, $TYPES) + 1,
        (SELECT MIN("serviceClientTypeId") FROM "serviceClientType"), 'فارغة',
        (SELECT MIN("accountCardId") FROM "accountCard"), (SELECT MIN("costCenterId") FROM "costCenter"),
        (SELECT MIN("taxId") FROM "tax"), (SELECT MIN("roomCategoryId") FROM "roomCategory"),
        (SELECT MIN("iGroupId") FROM "iGroup"), (SELECT MIN("accountId") FROM "account"),
        TIMESTAMP '2024-03-01 00:00:00', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/"
  printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/${MAIN#"$TMP/"}" \
    "$KEEP/${FILES#"$TMP/"}" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
fi
if [ "${SEED_ONLY:-}" = 1 ]; then exit 0; fi

start_signed_in
PAGE=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/rooms?sortBy=building")
TOTAL=$(echo "$PAGE" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != "$ROWS" ] || ! echo "$PAGE" | grep -q '"taxTxt":"VAT"'; then
  echo "the list answered totalCount ${TOTAL:-none} (not $ROWS) or without its links" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

REPORT=""
for url in "$BASE/rooms?sortBy=building" "$BASE/rooms?search=10" "$BASE/rooms/5000"; do
  for CONNECTIONS in 1 64; do
    THREADS=$([ "$CONNECTIONS" = 1 ] && echo 1 || echo 4)
    signed_in_wrk "$url"
    REPORT+="GET ${url#http://127.0.0.1:$PORT}, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"$'\n'
  done
done
signed_in_server_stop
signed_in_statements "/api/v1/rooms?sortBy=building" "/api/v1/rooms?search=10" /api/v1/rooms/5000

echo
printf '%s' "$REPORT"
echo "$STATEMENTS"
