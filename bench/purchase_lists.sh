#!/usr/bin/env bash
# The three purchase lists (GET /api/v1/purchase-invoices, /purchase-orders
# and /purchase-returns) over ROWS documents of each kind written by isql
# while the server is stopped, as the entry screens write them: two lines
# each, two branches, four statuses, eight vendors (three in five with a
# name holding "10", so "search=10" matches most documents), dates and
# totals that repeat, every fortieth deleted; each return names its source
# invoice. Keeps the installation in KEEP for bench/server_timing_ab.sh and
# bench/replies_ab.sh and writes the targets to KEEP/targets: for each list
# its first page, every sort its screen offers each way, a branch and a
# search.
#
#   KEEP=/tmp/pl100k ROWS=100000 bench/purchase_lists.sh
#   KEEP=/tmp/pl100k BUILDS="/work/main/build build" bench/server_timing_ab.sh $(cat /tmp/pl100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 10000), PORT (default 18533).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-10000}"
PORT="${PORT:-18533}"
SERVER="$BUILD/bin/qorvan-server"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The purchase tables come from their first requests.
start_signed_in
for list in purchase-invoices purchase-orders purchase-returns; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/$list"
done
signed_in_server_stop
# isql takes no long names: their short forms.
INVOICE_NO=$(short_name purchaseReturnPurchaseInvoiceDocumentNo)
INVOICE_LINE=$(short_name purchaseReturnLinePurchaseInvoiceLineId)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "branch" ("branchTxt") VALUES ('Main');
INSERT INTO "branch" ("branchTxt") VALUES ('North');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "currency" ("currencyTxt", "currencyValue", "currencyType") VALUES ('Riyal', 1, 0);
INSERT INTO "tax" ("taxTxt", "taxPercent") VALUES ('VAT', 15);
INSERT INTO "costCenter" ("costCenterTxt") VALUES ('Head office');
INSERT INTO "item" ("itemCode", "itemTxt", "itemIsAcceptBuy") VALUES ('RICE', 'Rice', TRUE);
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE v INTEGER;
DECLARE v0 INTEGER;
DECLARE b INTEGER;
DECLARE b2 INTEGER;
DECLARE wh INTEGER;
DECLARE cur INTEGER;
DECLARE tx INTEGER;
DECLARE cc INTEGER;
DECLARE it INTEGER;
DECLARE doc INTEGER;
DECLARE vendorTxt VARCHAR(222);
DECLARE st VARCHAR(20);
DECLARE total DECIMAL(18,6);
DECLARE dt TIMESTAMP;
DECLARE branchId INTEGER;
DECLARE gone BOOLEAN;
BEGIN
  WHILE (i <= 8) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType")
      VALUES (DECODE(:i, 1, 'Al Noor 10 Trading', 2, 'Beta Supplies', 3, 'Gulf 10 Foods', 4, 'Delta Imports',
        5, 'Star 10 Wholesale', 6, 'Omega Traders', 7, 'Nile 10 Goods', 'Zenith Supply'), 1)
      RETURNING "accountId" INTO :v;
    IF (:i = 1) THEN v0 = :v;
    i = i + 1;
  END
  SELECT MIN("branchId"), MAX("branchId") FROM "branch" INTO :b, :b2;
  SELECT MIN("warehouseId") FROM "warehouse" INTO :wh;
  SELECT MIN("currencyId") FROM "currency" INTO :cur;
  SELECT MIN("taxId") FROM "tax" INTO :tx;
  SELECT MIN("costCenterId") FROM "costCenter" INTO :cc;
  SELECT MIN("itemId") FROM "item" INTO :it;
  i = 1;
  WHILE (i <= $ROWS) DO
  BEGIN
    v = v0 + MOD(:i, 8);
    vendorTxt = DECODE(MOD(:i, 8), 0, 'Al Noor 10 Trading', 1, 'Beta Supplies', 2, 'Gulf 10 Foods', 3,
      'Delta Imports', 4, 'Star 10 Wholesale', 5, 'Omega Traders', 6, 'Nile 10 Goods', 'Zenith Supply');
    st = DECODE(MOD(:i, 4), 0, 'Posted', 1, 'Draft', 2, 'Confirmed', 'Cancelled');
    total = 50 + MOD(:i * 37, 400);
    dt = DATEADD(MOD(:i * 7, 700) DAY TO TIMESTAMP '2024-01-01 08:00:00');
    branchId = IIF(MOD(:i, 3) = 0, :b2, :b);
    gone = MOD(:i, 40) = 0;
    INSERT INTO "purchaseOrder" ("purchaseOrderDocumentNo", "purchaseOrderExternalRef", "purchaseOrderDate",
      "purchaseOrderVendorId", "purchaseOrderBranchId", "purchaseOrderWarehouseId", "purchaseOrderCurrencyId",
      "purchaseOrderTaxId", "purchaseOrderStatus", "purchaseOrderSubtotal", "purchaseOrderTaxAmount",
      "purchaseOrderTotal", "purchaseOrderBaseTotal", "purchaseOrderIsDeleted", "purchaseOrderUserId")
      VALUES ('PO-' || LPAD(:i, 6, '0'), 'Q-' || :i, :dt, :v, :branchId, :wh, :cur, :tx,
        IIF(:st = 'Posted', 'Confirmed', :st), :total, 0, :total, :total, :gone, 1)
      RETURNING "purchaseOrderId" INTO :doc;
    INSERT INTO "purchaseOrderLine" ("purchaseOrderId", "purchaseOrderLineItemId", "purchaseOrderLineItemCode",
      "purchaseOrderLineItemTxt", "purchaseOrderLineQty", "purchaseOrderLineQtyBase", "purchaseOrderLineUnitPrice",
      "purchaseOrderLineLineTotal", "purchaseOrderLineSortOrder", "purchaseOrderLineIsDeleted")
      VALUES (:doc, :it, 'RICE', 'Rice', 1, 1, :total, :total, 1, FALSE);
    INSERT INTO "purchaseOrderLine" ("purchaseOrderId", "purchaseOrderLineItemId", "purchaseOrderLineItemCode",
      "purchaseOrderLineItemTxt", "purchaseOrderLineQty", "purchaseOrderLineQtyBase", "purchaseOrderLineUnitPrice",
      "purchaseOrderLineLineTotal", "purchaseOrderLineSortOrder", "purchaseOrderLineIsDeleted")
      VALUES (:doc, :it, 'RICE', 'Rice', 0, 0, 0, 0, 2, FALSE);
    INSERT INTO "purchaseInvoice" ("purchaseInvoiceDocumentNo", "purchaseInvoiceExternalRef",
      "purchaseInvoiceDate", "purchaseInvoiceVendorId", "purchaseInvoiceVendorTxt", "purchaseInvoiceBranchId",
      "purchaseInvoiceWarehouseId", "purchaseInvoiceCostCenterId", "purchaseInvoiceCurrencyId",
      "purchaseInvoiceExchangeRate", "purchaseInvoiceTaxId", "purchaseInvoicePurchaseOrderId",
      "purchaseInvoiceStatus", "purchaseInvoiceSubtotal", "purchaseInvoiceTaxAmount", "purchaseInvoiceTotal",
      "purchaseInvoiceBaseTotal", "purchaseInvoiceIsDeleted", "purchaseInvoiceUserId")
      VALUES ('PI-' || LPAD(:i, 6, '0'), 'SUP-' || :i, :dt, :v, :vendorTxt, :branchId, :wh, :cc, :cur, 1, :tx,
        IIF(MOD(:i, 2) = 0, :doc, NULL), IIF(:st = 'Confirmed', 'Draft', :st), :total, 0, :total, :total, :gone, 1)
      RETURNING "purchaseInvoiceId" INTO :doc;
    INSERT INTO "purchaseInvoiceLine" ("purchaseInvoiceId", "purchaseInvoiceLineItemId",
      "purchaseInvoiceLineItemCode", "purchaseInvoiceLineItemTxt", "purchaseInvoiceLineQty",
      "purchaseInvoiceLineQtyBase", "purchaseInvoiceLineUnitPrice", "purchaseInvoiceLineLineTotal",
      "purchaseInvoiceLineSortOrder", "purchaseInvoiceLineIsDeleted")
      VALUES (:doc, :it, 'RICE', 'Rice', 1, 1, :total, :total, 1, FALSE);
    INSERT INTO "purchaseInvoiceLine" ("purchaseInvoiceId", "purchaseInvoiceLineItemId",
      "purchaseInvoiceLineItemCode", "purchaseInvoiceLineItemTxt", "purchaseInvoiceLineQty",
      "purchaseInvoiceLineQtyBase", "purchaseInvoiceLineUnitPrice", "purchaseInvoiceLineLineTotal",
      "purchaseInvoiceLineSortOrder", "purchaseInvoiceLineIsDeleted")
      VALUES (:doc, :it, 'RICE', 'Rice', 0, 0, 0, 0, 2, FALSE);
    INSERT INTO "purchaseReturn" ("purchaseReturnDocumentNo", "purchaseReturnExternalRef", "purchaseReturnDate",
      "purchaseReturnPurchaseInvoiceId", "$INVOICE_NO", "purchaseReturnVendorId",
      "purchaseReturnVendorTxt", "purchaseReturnBranchId", "purchaseReturnWarehouseId", "purchaseReturnCurrencyId",
      "purchaseReturnTaxId", "purchaseReturnStatus", "purchaseReturnSubtotal", "purchaseReturnTaxAmount",
      "purchaseReturnTotal", "purchaseReturnBaseTotal", "purchaseReturnIsDeleted", "purchaseReturnUserId")
      VALUES ('PR-' || LPAD(:i, 6, '0'), 'CN-' || :i, :dt, :doc, 'PI-' || LPAD(:i, 6, '0'), :v, :vendorTxt,
        :branchId, :wh, :cur, :tx, IIF(:st = 'Confirmed', 'Draft', :st), :total, 0, :total, :total, :gone, 1)
      RETURNING "purchaseReturnId" INTO :doc;
    INSERT INTO "purchaseReturnLine" ("purchaseReturnId", "$INVOICE_LINE",
      "purchaseReturnLineItemId", "purchaseReturnLineItemCode", "purchaseReturnLineItemTxt", "purchaseReturnLineQty",
      "purchaseReturnLineQtyBase", "purchaseReturnLineUnitPrice", "purchaseReturnLineLineTotal",
      "purchaseReturnLineSortOrder", "purchaseReturnLineIsDeleted")
      VALUES (:doc, 0, :it, 'RICE', 'Rice', 1, 1, :total, :total, 1, FALSE);
    INSERT INTO "purchaseReturnLine" ("purchaseReturnId", "$INVOICE_LINE",
      "purchaseReturnLineItemId", "purchaseReturnLineItemCode", "purchaseReturnLineItemTxt", "purchaseReturnLineQty",
      "purchaseReturnLineQtyBase", "purchaseReturnLineUnitPrice", "purchaseReturnLineLineTotal",
      "purchaseReturnLineSortOrder", "purchaseReturnLineIsDeleted")
      VALUES (:doc, 0, :it, 'RICE', 'Rice', 0, 0, 0, 0, 2, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
BRANCH=$(echo 'SELECT MAX("branchId") FROM "branch";' |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/"
printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/data/QORVANDB.FDB" \
  "$KEEP/data/QORVANDBFILES.FDB" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
: >"$KEEP/targets"
for list in purchase-invoices purchase-orders purchase-returns; do
  L="/api/v1/$list?pageSize=50"
  printf '%s\n' "$L" >>"$KEEP/targets"
  for sort in date total status vendor documentNo; do
    printf '%s\n' "$L&sortBy=$sort&sortDir=asc" "$L&sortBy=$sort&sortDir=desc" >>"$KEEP/targets"
  done
  printf '%s\n' "$L&branchId=$BRANCH" "$L&search=10" >>"$KEEP/targets"
done
echo "$ROWS invoices, orders and returns each, branch $BRANCH (a third); targets in $KEEP/targets"
