#!/usr/bin/env bash
# Throughput of GET /api/v1/purchase-invoices: a page of 50 of 2000 invoices
# (three lines each, branch, warehouse, currency, tax, cost centre and order
# filled), wrk with 4 threads and 64 connections against the real server
# binary on a fresh installation (bench/signed_in_server.sh). The first
# request makes the purchase tables; the server then stops (the embedded
# database opens exclusively), isql writes the rows as the invoice entry
# writes them, and the server starts again for the run.
#
# Once the server has stopped again, bench/route_statements counts the
# statements of one list request in process on the same database.
#
#   bench/purchase_invoices_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18097)
#   ROWS         invoices (default 2000)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  wrk connections (default 64)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
ROWS="${ROWS:-2000}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"
TARGET="/api/v1/purchase-invoices?pageSize=50"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

start_signed_in
if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/purchase-invoices"; then
  echo "GET /api/v1/purchase-invoices failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Al Noor Trading', 1);
INSERT INTO "branch" ("branchTxt") VALUES ('Main');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "currency" ("currencyTxt", "currencyValue", "currencyType") VALUES ('Riyal', 1, 0);
INSERT INTO "tax" ("taxTxt", "taxPercent") VALUES ('VAT', 15);
INSERT INTO "costCenter" ("costCenterTxt") VALUES ('Head office');
INSERT INTO "item" ("itemCode", "itemTxt", "itemIsAcceptBuy") VALUES ('RICE', 'Rice', TRUE);
INSERT INTO "purchaseOrder" ("purchaseOrderDocumentNo", "purchaseOrderStatus", "purchaseOrderVendorId")
  VALUES ('PO-00001', 'Confirmed', (SELECT MIN("accountId") FROM "account"));
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE j INTEGER;
DECLARE inv INTEGER;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "purchaseInvoice" ("purchaseInvoiceDocumentNo", "purchaseInvoiceExternalRef",
      "purchaseInvoiceDate", "purchaseInvoiceVendorId", "purchaseInvoiceVendorTxt", "purchaseInvoiceBranchId",
      "purchaseInvoiceWarehouseId", "purchaseInvoiceCostCenterId", "purchaseInvoiceCurrencyId",
      "purchaseInvoiceExchangeRate", "purchaseInvoiceTaxId", "purchaseInvoicePurchaseOrderId",
      "purchaseInvoiceStatus", "purchaseInvoiceSubtotal", "purchaseInvoiceTaxAmount", "purchaseInvoiceTotal",
      "purchaseInvoiceBaseTotal", "purchaseInvoiceIsDeleted", "purchaseInvoiceUserId")
      VALUES ('PI-' || LPAD(:i, 6, '0'), 'SUP-' || :i, DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00'),
        (SELECT MIN("accountId") FROM "account"), 'Al Noor Trading', (SELECT MIN("branchId") FROM "branch"),
        (SELECT MIN("warehouseId") FROM "warehouse"), (SELECT MIN("costCenterId") FROM "costCenter"),
        (SELECT MIN("currencyId") FROM "currency"), 1, (SELECT MIN("taxId") FROM "tax"),
        IIF(MOD(:i, 2) = 0, (SELECT MIN("purchaseOrderId") FROM "purchaseOrder"), NULL),
        'Draft', 90, 13.5, 103.5, 103.5, FALSE, 1)
      RETURNING "purchaseInvoiceId" INTO :inv;
    j = 1;
    WHILE (j <= 3) DO
    BEGIN
      INSERT INTO "purchaseInvoiceLine" ("purchaseInvoiceId", "purchaseInvoiceLineItemId",
        "purchaseInvoiceLineItemCode", "purchaseInvoiceLineItemTxt", "purchaseInvoiceLineQty",
        "purchaseInvoiceLineQtyBase", "purchaseInvoiceLineUnitPrice", "purchaseInvoiceLineTaxPercent",
        "purchaseInvoiceLineTaxAmount", "purchaseInvoiceLineLineTotal", "purchaseInvoiceLineSortOrder",
        "purchaseInvoiceLineIsDeleted")
        VALUES (:inv, (SELECT MIN("itemId") FROM "item"), 'RICE', 'Rice', 3, 3, 10, 15, 4.5, 34.5, :j, FALSE);
      j = j + 1;
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
PAGE=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/purchase-invoices?pageSize=50")
TOTAL=$(echo "$PAGE" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != "$ROWS" ] || ! echo "$PAGE" | grep -q '"taxTxt":"VAT"' || ! echo "$PAGE" | grep -q '"linesCount":3'; then
  echo "the list answered totalCount ${TOTAL:-none} (not $ROWS) or without its references" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

signed_in_wrk "$BASE/purchase-invoices?pageSize=50"
signed_in_server_stop
signed_in_statements "$TARGET"

echo
echo "GET $TARGET (page of 50 of $ROWS), $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
echo "$STATEMENTS"
