#!/usr/bin/env bash
# One warehouse's items (GET /api/v1/items?warehouseId=W) over a catalogue of
# ROWS items written by isql while the server is stopped: 9 in 10 items with
# an on-hand row in one warehouse (quantity 0 to 6), 1 in 1,000 with a second
# row of that pair, 1 in 500 deleted, 1 in 300 selling below zero, a third
# with a row in a second warehouse; the demo warehouse keeps its two rows.
# Keeps the installation in KEEP for bench/server_timing_ab.sh and
# bench/replies_ab.sh, and prints the targets (every sort the items screen
# offers each way, in stock only, the stock screen's page of 500, a search,
# the second and the demo warehouse) with their warehouse ids.
#
#   KEEP=/tmp/wh100k ROWS=100000 bench/warehouse_items.sh
#   KEEP=/tmp/wh100k BUILDS="/work/main/build build" bench/server_timing_ab.sh $(cat /tmp/wh100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 100000), PORT (default 18531).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-100000}"
PORT="${PORT:-18531}"
SERVER="$BUILD/bin/qorvan-server"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The item schema comes from its first request.
start_signed_in
curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/items"
signed_in_server_stop
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Side store');
INSERT INTO "iUnit" ("iUnitTxt") VALUES ('piece');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE item INTEGER;
DECLARE wh INTEGER;
DECLARE side INTEGER;
DECLARE u INTEGER;
BEGIN
  SELECT MAX("warehouseId") - 1, MAX("warehouseId") FROM "warehouse" INTO :wh, :side;
  SELECT MIN("iUnitId") FROM "iUnit" INTO :u;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemBarcodeTxt", "itemUnitUnitId",
      "itemUnitUnitName", "itemDefaultWarehouseId", "itemInventoryConsumptionPolicy", "itemIsDeleted",
      "itemIsAcceptNegativeSelling")
      VALUES ('ITM-' || LPAD(:i, 6, '0'), 'Item ' || MOD(:i * 7919, $ROWS), TRUE, '20' || LPAD(:i, 10, '0'), :u,
        'piece', :wh, 'ParentOnly', IIF(MOD(:i, 500) = 3, TRUE, FALSE), IIF(MOD(:i, 300) = 5, TRUE, NULL))
      RETURNING "itemId" INTO :item;
    IF (MOD(:i, 10) <> 0) THEN
      INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
        VALUES (:item, :wh, MOD(:i, 7));
    IF (MOD(:i, 1000) = 1) THEN
      INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
        VALUES (:item, :wh, 3);
    IF (MOD(:i, 3) = 0) THEN
      INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
        VALUES (:item, :side, MOD(:i, 4));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
WH=$(echo 'SELECT MAX("warehouseId") - 1 FROM "warehouse";' |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
SIDE=$((WH + 1))
DEMO=$(echo 'SELECT MIN("warehouseId") FROM "warehouse";' |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/"
printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/data/QORVANDB.FDB" \
  "$KEEP/data/QORVANDBFILES.FDB" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
L="/api/v1/items?warehouseId=$WH"
printf '%s\n' "$L" "$L&sortBy=txt&sortDir=asc" "$L&sortBy=txt&sortDir=desc" "$L&sortBy=code" \
  "$L&sortBy=code&sortDir=desc" "$L&sortBy=group" "$L&sortBy=group&sortDir=desc" "$L&warehouseStockOnly=true" \
  "$L&warehouseStockOnly=true&sortBy=txt" "$L&sortBy=txt&sortDir=asc&page=1&pageSize=500" "$L&search=10" \
  "/api/v1/items?warehouseId=$SIDE&sortBy=txt" "/api/v1/items?warehouseId=$DEMO&sortBy=txt" >"$KEEP/targets"
echo "$ROWS items, warehouse $WH (most items), $SIDE (a third), $DEMO (two rows); targets in $KEEP/targets"
