#!/usr/bin/env bash
# The stock document lists (adjustments, issues and receipts, transfers,
# stock takes) over ROWS documents each, written by isql while the server is
# stopped: two live lines a document, dates a minute apart, one in three
# posted, the warehouse one of five (one of them deleted), a transfer from
# one to the next, 1 in 200 deleted. Keeps the installation in KEEP for
# bench/server_timing_ab.sh and bench/replies_ab.sh and writes the targets
# (each sort the screen offers, each way, the newest first as the screen
# opens, a later page, a search, the filters) to KEEP/targets.
#
#   KEEP=/tmp/sd100k ROWS=100000 bench/stock_documents_list.sh
#   cp -r /tmp/sd100k /tmp/sd100k-b
#   KEEP=/tmp/sd100k KEEPS="/tmp/sd100k /tmp/sd100k-b" BUILDS="/work/main/build build" \
#     bench/server_timing_ab.sh $(cat /tmp/sd100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 100000), PORT (default 18541).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-100000}"
PORT="${PORT:-18541}"
SERVER="$BUILD/bin/qorvan-server"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The document tables come from their first requests.
start_signed_in
for p in stock-adjustments stock-issue-receipts stock-transfers stock-takes items; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/$p"
done
signed_in_server_stop

# One document table: its headers and lines; $3 the warehouse columns and
# values, $4 the line's quantity columns and values.
seed_docs() {  # table prefix "cols" "values" "qty cols" "qty values"
  local t="$1" prefix="$2"
  cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE d INTEGER;
DECLARE w0 INTEGER;
DECLARE item INTEGER;
BEGIN
  SELECT MIN("warehouseId") FROM "warehouse" WHERE "warehouseCode" STARTING WITH 'BW' INTO :w0;
  SELECT MIN("itemId") FROM "item" INTO :item;
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "$t" ("${t}DocumentNo", "${t}Date", $3, "${t}Status", "${t}Notes", "${t}IsDeleted", "${t}UserId")
      VALUES ('$prefix-' || LPAD(:i, 6, '0'), DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00'), $4,
        IIF(MOD(:i, 3) = 0, 'Posted', 'Draft'), 'Note ' || MOD(:i, 97), IIF(MOD(:i, 200) = 7, TRUE, FALSE), 1)
      RETURNING "${t}Id" INTO :d;
    INSERT INTO "${t}Line" ("${t}Id", "${t}LineItemId", $5, "${t}LineSortOrder", "${t}LineIsDeleted")
      VALUES (:d, :item, $6, 1, FALSE);
    INSERT INTO "${t}Line" ("${t}Id", "${t}LineItemId", $5, "${t}LineSortOrder", "${t}LineIsDeleted")
      VALUES (:d, :item, $6, 2, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}

W='"%sWarehouseId"'
WV=':w0 + MOD(:i * 7, 5)'
{
  cat <<SQL
INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('TEA', 'Tea');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW1', 'North store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW2', 'Central store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW3', 'South store');
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt", "warehouseIsDeleted") VALUES ('BW4', 'Old store', TRUE);
INSERT INTO "warehouse" ("warehouseCode", "warehouseTxt") VALUES ('BW5', 'Annex');
COMMIT;
SQL
  # shellcheck disable=SC2059
  seed_docs stockAdjustment SA "$(printf "$W" stockAdjustment)" "$WV" '"stockAdjustmentLineQtyDelta"' 1
  seed_docs stockIssueReceipt SI '"stockIssueReceiptKind", "stockIssueReceiptWarehouseId"' \
    "IIF(MOD(:i, 2) = 0, 'Issue', 'Receipt'), $WV" '"stockIssueReceiptLineQty"' 2
  seed_docs stockTransfer ST '"stockTransferFromWarehouseId", "stockTransferToWarehouseId"' \
    "$WV, :w0 + MOD(:i * 7 + 1, 5)" '"stockTransferLineQty"' 3
  # shellcheck disable=SC2059
  seed_docs stockTake TK "$(printf "$W" stockTake)" "$WV" '"stockTakeLineSystemQty", "stockTakeLineCountedQty"' '4, 5'
} | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null

WH=$(echo "SELECT MIN(\"warehouseId\") FROM \"warehouse\" WHERE \"warehouseCode\" = 'BW2';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
signed_in_keep "$KEEP"
: >"$KEEP/targets"
for p in stock-adjustments stock-issue-receipts stock-transfers stock-takes; do
  L="/api/v1/$p"
  sorts="documentNo docDate status warehouse"
  [ "$p" = stock-transfers ] && sorts="documentNo docDate status fromWarehouse toWarehouse"
  printf '%s\n' "$L?sortBy=id&sortDir=desc" "$L?sortBy=id&sortDir=desc&page=40" "$L?sortBy=id&sortDir=asc" \
    "$L?status=Posted&sortBy=id&sortDir=desc" "$L?search=0042&sortBy=id&sortDir=desc" >>"$KEEP/targets"
  for s in $sorts; do printf '%s\n' "$L?sortBy=$s&sortDir=asc" "$L?sortBy=$s&sortDir=desc" >>"$KEEP/targets"; done
  if [ "$p" = stock-transfers ]; then
    echo "$L?fromWarehouseId=$WH&sortBy=id&sortDir=desc" >>"$KEEP/targets"
  else
    echo "$L?warehouseId=$WH&sortBy=id&sortDir=desc" >>"$KEEP/targets"
  fi
done
echo "$ROWS documents of each kind, warehouse $WH; targets in $KEEP/targets"
