#!/usr/bin/env bash
# The sales catalogue in a large catalogue: ROWS items, each with a code, a
# main barcode, one barcode row on its unit row and stock in 10 warehouses,
# written by isql before the server starts for the runs. Each target runs
# under wrk with 1 and with 64 connections against the real server binary on
# a fresh installation (bench/signed_in_server.sh): the catalogue searched by
# an item code, searched by part of a name in one warehouse, and a scanned
# row barcode. Once the server has stopped, bench/route_statements counts the
# statements of one request of each.
#
# The item list's search (GET /items?search=) and the party search
# (GET /accounts?type=2&search=, over PARTIES customers with a code and a
# phone; beside it a page of 20 without a search, the cost of the route
# itself) run the same way beside them. The searches read the rows their text
# index names (every position of every searched text, kept by triggers, so
# the isql rows below are indexed as they are written); the look-up goes
# through the barcode indexes. Run with ROWS=1000 for the small catalogue
# the look-up's p50 is compared with.
#
#   bench/sales_catalog.sh
#
# Settings (environment):
#   BUILD     build folder whose bin/qorvan-server is used (default: build)
#   PORT      the server's loopback port (default 18099)
#   ROWS      items (default 100000)
#   PARTIES   customers (default 10000)
#   DURATION  wrk duration of each run (default 10s)
#   ONLY      run only the targets whose path holds this text (e.g.
#             resolve-barcode)
#   WRK_TIMEOUT  wrk's time-out of one request (default 30s, so that slow
#             searches are measured rather than cut at wrk's 2 s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18099}"
ROWS="${ROWS:-100000}"
PARTIES="${PARTIES:-10000}"
DURATION="${DURATION:-10s}"
WRK_TIMEOUT="${WRK_TIMEOUT:-30s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

# The item and party schemas (tables, masters, indexes, the stock column, the
# text indexes) come from the first requests.
start_signed_in
for first in "sales/catalog" "accounts?type=2"; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$first"; then
    echo "GET /api/v1/$first failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

# The installation's own warehouses are deleted first, so the ten hold the stock.
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "warehouse" SET "warehouseIsDeleted" = TRUE;
INSERT INTO "iUnit" ("iUnitTxt") VALUES ('piece');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE w INTEGER;
DECLARE item INTEGER;
DECLARE unit INTEGER;
DECLARE u INTEGER;
DECLARE wh INTEGER;
BEGIN
  w = 1;
  WHILE (w <= 10) DO
  BEGIN
    INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Store ' || :w);
    w = w + 1;
  END
  SELECT MIN("iUnitId") FROM "iUnit" INTO :u;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemBarcodeTxt", "itemUnitUnitId",
      "itemUnitUnitName", "itemUnitSalePrice1", "itemDefaultPrice", "itemIsShowInPOS", "itemIsDeleted")
      VALUES ('ITM-' || LPAD(:i, 6, '0'), 'Item ' || MOD(:i * 7919, $ROWS),
        TRUE, '20' || LPAD(:i, 10, '0'), :u, 'piece', MOD(:i, 7), 5, TRUE, FALSE)
      RETURNING "itemId" INTO :item;
    INSERT INTO "itemUnit" ("itemUnitItemId", "itemUnitUnitId", "itemUnitConvertionRate", "itemUnitIsDefaultBuy",
      "itemUnitIsDefaultSale", "itemUnitSalePrice1") VALUES (:item, :u, 1, TRUE, TRUE, MOD(:i, 7))
      RETURNING "itemUnitId" INTO :unit;
    INSERT INTO "itemBarcode" ("itemBarcodeItemId", "itemBarcodeUnitId", "itemBarcodeTxt")
      VALUES (:item, :unit, '21' || LPAD(:i, 10, '0'));
    FOR SELECT "warehouseId" FROM "warehouse" WHERE "warehouseIsDeleted" IS DISTINCT FROM TRUE INTO :wh DO
      INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
        VALUES (:item, :wh, MOD(:i + :wh, 5));
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $PARTIES) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType", "accountCode", "accountPhone1", "accountBalance")
      VALUES ('Customer ' || MOD(:i * 7919, $PARTIES), 2, 'CUS-' || LPAD(:i, 6, '0'), '05' || LPAD(:i, 8, '0'), 0);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

# The third of the ten warehouses.
WH=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<'SQL' | awk '/^ *[0-9]+ *$/ {print $1; exit}'
SET HEADING OFF;
SELECT "warehouseId" FROM "warehouse" WHERE "warehouseIsDeleted" IS DISTINCT FROM TRUE ORDER BY "warehouseId" ROWS 3 TO 3;
SQL
)
MID=$((ROWS / 2))
ROW_CODE=$(printf '21%010d' "$MID")
ITEM_CODE=$(printf 'ITM-%06d' "$MID")
NAME_PART="tem%20$((MID / 10))"
PARTY_PART="tomer%20$((PARTIES / 20))"
TARGETS=(
  "/api/v1/sales/catalog?search=$ITEM_CODE"
  "/api/v1/sales/catalog?search=$NAME_PART&warehouseId=$WH"
  "/api/v1/sales/catalog/resolve-barcode?barcode=$ROW_CODE"
  "/api/v1/items?search=$ITEM_CODE"
  "/api/v1/items?search=$NAME_PART"
  "/api/v1/accounts?type=2&pageSize=20"
  "/api/v1/accounts?type=2&search=$PARTY_PART"
  "/api/v1/accounts?type=2&search=$(printf '05%08d' $((PARTIES / 2)))"
)
RUNS=()
for target in "${TARGETS[@]}"; do
  case "$target" in *"${ONLY:-}"*) RUNS+=("$target") ;; esac
done

if [ -z "$WH" ]; then
  echo "the third warehouse was not found" >&2
  exit 1
fi
start_signed_in
if ! curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT${TARGETS[2]}" | grep -q "\"itemUnitId\":[0-9]"; then
  echo "the row barcode did not resolve to its unit row" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
if ! curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT${TARGETS[0]}" | grep -q '"totalCount":1,'; then
  echo "the code search did not find its one item" >&2
  exit 1
fi
signed_in_server_stop
echo "$ROWS items, stock in 10 warehouses, $PARTIES customers, $DURATION per run:"
# A fresh server for each target: requests wrk gave up on are still served,
# and would weigh on the next run.
for target in "${RUNS[@]}"; do
  start_signed_in
  for CONNECTIONS in 1 64; do
    THREADS=$((CONNECTIONS < 4 ? CONNECTIONS : 4))
    signed_in_wrk "http://127.0.0.1:$PORT$target" >/dev/null
    echo "GET $target, $CONNECTIONS connection(s): p50 $P50, p99 $P99, ${RPS} requests/s${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, timed out $TIMEOUTS}"
  done
  signed_in_server_stop
done
# One count per target, so that a slow or failing one hides no other.
for target in "${RUNS[@]}"; do
  signed_in_statements "$target" || STATEMENTS="GET $target: the count failed"
  echo "$STATEMENTS"
done
