#!/usr/bin/env bash
# The item look-ups in a large catalogue: ROWS items, each with a code, a main
# barcode, one barcode row on its unit row and a row in one warehouse, written
# by isql before the server starts for the runs. Each target runs under wrk
# with 1 and with 64 connections against the real server binary on a fresh
# installation (bench/signed_in_server.sh): resolve a main barcode and a row
# barcode, check a barcode, one item by id, the list searched by a code and a
# filtered page (one warehouse, sorted by name). Once the server has stopped,
# bench/route_statements counts the statements of one request of each.
#
#   bench/items_lookup.sh
#
# Settings (environment):
#   BUILD     build folder whose bin/qorvan-server is used (default: build)
#   PORT      the server's loopback port (default 18097)
#   ROWS      items (default 100000)
#   DURATION  wrk duration of each run (default 10s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
ROWS="${ROWS:-100000}"
DURATION="${DURATION:-10s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

# The item schema (tables, masters and indexes) comes from its first request.
start_signed_in
if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/items"; then
  echo "GET /api/v1/items failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "iUnit" ("iUnitTxt") VALUES ('piece');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE item INTEGER;
DECLARE unit INTEGER;
DECLARE wh INTEGER;
DECLARE u INTEGER;
BEGIN
  SELECT MIN("warehouseId") FROM "warehouse" INTO :wh;
  SELECT MIN("iUnitId") FROM "iUnit" INTO :u;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemBarcodeTxt", "itemUnitUnitId",
      "itemUnitUnitName", "itemDefaultWarehouseId", "itemInventoryConsumptionPolicy", "itemIsDeleted")
      VALUES ('ITM-' || LPAD(:i, 6, '0'), 'Item ' || MOD(:i * 7919, $ROWS),
        TRUE, '20' || LPAD(:i, 10, '0'), :u, 'piece', :wh, 'ParentOnly', FALSE)
      RETURNING "itemId" INTO :item;
    INSERT INTO "itemUnit" ("itemUnitItemId", "itemUnitUnitId", "itemUnitConvertionRate", "itemUnitIsDefaultBuy",
      "itemUnitIsDefaultSale") VALUES (:item, :u, 1, TRUE, TRUE) RETURNING "itemUnitId" INTO :unit;
    INSERT INTO "itemBarcode" ("itemBarcodeItemId", "itemBarcodeUnitId", "itemBarcodeTxt")
      VALUES (:item, :unit, '21' || LPAD(:i, 10, '0'));
    INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
      VALUES (:item, :wh, MOD(:i, 50));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

MID=$((ROWS / 2))
MAIN_CODE=$(printf '20%010d' "$MID")
ROW_CODE=$(printf '21%010d' "$MID")
ITEM_CODE=$(printf 'ITM-%06d' "$MID")
WH=1
TARGETS=(
  "/api/v1/items/resolve-barcode?barcode=$MAIN_CODE"
  "/api/v1/items/resolve-barcode?barcode=$ROW_CODE"
  "/api/v1/items/check-barcode?barcode=$MAIN_CODE"
  "/api/v1/items/$MID"
  "/api/v1/items?search=$ITEM_CODE"
  "/api/v1/items?warehouseId=$WH&sortBy=txt"
)

start_signed_in
if ! curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT${TARGETS[1]}" | grep -q "\"itemUnitId\":[0-9]"; then
  echo "the row barcode did not resolve to its unit row" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
echo "$ROWS items, $DURATION per run:"
for target in "${TARGETS[@]}"; do
  for CONNECTIONS in 1 64; do
    THREADS=$((CONNECTIONS < 4 ? CONNECTIONS : 4))
    signed_in_wrk "http://127.0.0.1:$PORT$target" >/dev/null
    echo "GET $target, $CONNECTIONS connection(s): p50 $P50, p99 $P99, ${RPS} requests/s${NON2XX:+, non-2xx $NON2XX}"
  done
done
signed_in_server_stop
# One count per target, so that a slow or failing one hides no other.
for target in "${TARGETS[@]}"; do
  signed_in_statements "$target" || STATEMENTS="GET $target: the count failed"
  echo "$STATEMENTS"
done
