#!/usr/bin/env bash
# The stocktaking report (GET /api/v1/reports/stocktaking) over ROWS items
# and ROWS stock takes written by isql while the server is stopped: two
# live lines a take on items spread over the catalogue (item codes
# ITM-000001.., names "Item n"), dates a minute apart, one in three posted,
# one line in four counted as the system says, the warehouse one of five
# (one of them deleted), 1 in 200 takes deleted. Keeps the installation in
# KEEP for bench/server_timing_ab.sh and bench/replies_ab.sh and writes the
# targets (the first page, later pages, variances only, a date range, a
# search by a take's number, by a warehouse and by items, few and many,
# and these combined) to KEEP/targets.
#
#   KEEP=/tmp/st100k ROWS=100000 bench/stocktake_report.sh
#   KEEP=/tmp/st100k BUILDS="/work/main/build build" bench/server_timing_ab.sh $(cat /tmp/st100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 100000), PORT (default 18551).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-100000}"
PORT="${PORT:-18551}"
SERVER="$BUILD/bin/qorvan-server"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The tables come from their first requests.
start_signed_in
for p in stock-takes items reports/stocktaking; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/$p"
done
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW1', 'North store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW2', 'Central store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW3', 'South store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt", "warehouseIsDeleted") VALUES ('BW4', 'Old store', TRUE);
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW5', 'Annex');
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE d INTEGER;
DECLARE w0 INTEGER;
DECLARE i0 INTEGER;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemIsDeleted")
      VALUES ('ITM-' || LPAD(:i, 6, '0'), 'Item ' || MOD(:i * 7919, $ROWS), TRUE, FALSE);
    i = i + 1;
  END
  SELECT MIN("warehouseId") FROM "warehouse" WHERE "warehouseCode" STARTING WITH 'BW' INTO :w0;
  SELECT MIN("itemId") FROM "item" WHERE "itemCode" STARTING WITH 'ITM-' INTO :i0;
  i = 1;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "stockTake" ("stockTakeDocumentNo", "stockTakeDate", "stockTakeWarehouseId", "stockTakeStatus",
      "stockTakeNotes", "stockTakeIsDeleted", "stockTakeUserId")
      VALUES ('TK-' || LPAD(:i, 6, '0'), DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00'),
        :w0 + MOD(:i * 7, 5), IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), 'Note ' || MOD(:i, 97),
        IIF(MOD(:i, 200) = 7, TRUE, FALSE), 1)
      RETURNING "stockTakeId" INTO :d;
    INSERT INTO "stockTakeLine" ("stockTakeId", "stockTakeLineItemId", "stockTakeLineSystemQty",
      "stockTakeLineCountedQty", "stockTakeLineSortOrder", "stockTakeLineIsDeleted")
      VALUES (:d, :i0 + MOD(:i * 13, $ROWS), 10, 10 + MOD(:i, 4) - 1, 1, FALSE);
    INSERT INTO "stockTakeLine" ("stockTakeId", "stockTakeLineItemId", "stockTakeLineSystemQty",
      "stockTakeLineCountedQty", "stockTakeLineSortOrder", "stockTakeLineIsDeleted")
      VALUES (:d, :i0 + MOD(:i * 31 + 5, $ROWS), 4.5, 4.5 + MOD(:i, 3), 2, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

signed_in_keep "$KEEP"
L="/api/v1/reports/stocktaking"
# Searches: a take's number, a warehouse, few items (ITM-00042x), about a
# tenth of the items ("Item 1"), nearly all ("ITM-"), a text most numbers
# hold ("10").
printf '%s\n' "$L" "$L?page=2" "$L?page=200" "$L?variancesOnly=1" "$L?from=2025-01-20&to=2025-02-10" \
  "$L?search=TK-000420" "$L?search=North" "$L?search=ITM-00042" "$L?search=Item%201" "$L?search=ITM-" \
  "$L?search=10" "$L?search=Item%201&variancesOnly=1" "$L?search=Item%201&page=3" \
  "$L?search=ITM-&from=2025-01-20&to=2025-02-10" "$L?search=10&variancesOnly=1&page=2" >"$KEEP/targets"
echo "$ROWS items and takes; targets in $KEEP/targets"
