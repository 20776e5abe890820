#!/usr/bin/env bash
# Throughput of GET /api/v1/warehouses: a page of 50 of 1000 warehouses whose
# references (parent, country, the three ledger cards, cost centre, keeper)
# are all filled, wrk with 4 threads and 64 connections against the real
# server binary on a fresh installation (bench/signed_in_server.sh). The
# first requests create the tables the rows name; the server then stops (the
# embedded database opens exclusively), isql writes the rows in one block,
# and the server starts again for the run.
#
# Once the server has stopped again, bench/route_statements counts the
# statements of one list request in process on the same database.
#
#   bench/warehouses_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18097)
#   ROWS         warehouses (default 1000)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  wrk connections (default 64)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
ROWS="${ROWS:-1000}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

# The owners make their tables: warehouses, countries, cost centres, the
# chart and the parties.
start_signed_in
for path in warehouses countries cost-centers account-cards "accounts?type=2"; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$path"; then
    echo "GET /api/v1/$path failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

# The installation's own warehouses are deleted first, so the list holds exactly ROWS.
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "warehouse" SET "warehouseIsDeleted" = TRUE;
INSERT INTO "account" ("accountTxt") VALUES ('Storekeeper');
INSERT INTO "country" ("countryTxt", "countryValue", "countryType") VALUES ('Egypt', 20, 0);
INSERT INTO "costCenter" ("costCenterTxt") VALUES ('Head office');
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE base INTEGER;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt", "warehouseTxt2", "warehouseIsActive",
      "warehouseType", "warehouseCountryId", "warehouseAddress", "warehouseDate",
      "warehouseAccountInventoryId", "warehouseSoldId", "warehouseDifferenceId", "warehouseCostCenterId",
      "warehouseKeeperAccountID", "warehouseisActiveReorderPoint", "warehouseIsDeleted")
      VALUES ('WH-' || LPAD(:i, 6, '0'), 'Warehouse ' || :i, 'Store ' || :i, TRUE, '0',
        (SELECT MIN("countryId") FROM "country" WHERE "countryType" = 0), 'Street ' || :i,
        TIMESTAMP '2024-05-01 00:00:00', (SELECT MIN("accountCardId") FROM "accountCard"),
        (SELECT MIN("accountCardId") FROM "accountCard"), (SELECT MIN("accountCardId") FROM "accountCard"),
        (SELECT MIN("costCenterId") FROM "costCenter"), (SELECT MIN("accountId") FROM "account"), TRUE, FALSE);
    i = i + 1;
  END
  -- The first hundred are the roots; every later one sits under one of them.
  base = (SELECT MIN("warehouseId") FROM "warehouse" WHERE "warehouseIsDeleted" = FALSE);
  UPDATE "warehouse" SET "warehouseParentId" = :base + MOD("warehouseId" - :base, 100)
    WHERE "warehouseIsDeleted" = FALSE AND "warehouseId" >= :base + 100;
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
PAGE=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/warehouses")
TOTAL=$(echo "$PAGE" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != "$ROWS" ] || ! echo "$PAGE" | grep -q '"keeperAccountTxt":"Storekeeper"'; then
  echo "the list answered totalCount ${TOTAL:-none} (not $ROWS) or without its references" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

signed_in_wrk "$BASE/warehouses"
signed_in_server_stop
signed_in_statements /api/v1/warehouses

echo
echo "GET /api/v1/warehouses (page of 50 of $ROWS), $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
echo "$STATEMENTS"
