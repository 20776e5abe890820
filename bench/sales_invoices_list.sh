#!/usr/bin/env bash
# Throughput of GET /api/v1/sales-invoices: a page of 50 of 5000 invoices
# (two lines and one tender each, branch, warehouse and currency filled,
# every other one partly on credit, so the page counts open installments),
# wrk with 4 threads and 64 connections against the real server binary on a
# fresh installation (bench/signed_in_server.sh). The first request makes
# the sales tables; the server then stops (the embedded database opens
# exclusively), isql writes the rows as the invoice store writes them, and
# the server starts again for the run (columns whose names are longer than
# Firebird 3 allows are left to their defaults: isql takes no long names).
#
# Once the server has stopped again, bench/route_statements counts the
# statements of one list request in process on the same database.
#
#   bench/sales_invoices_list.sh
#
# Settings (environment):
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18098)
#   ROWS         invoices (default 5000)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  wrk connections (default 64)
#   FOLD_WAIT    seconds between the first list and the run, for the fold of
#                the kept count (default 10)
#   SOAK         seconds of random pages after the run (default none): wrk
#                with bench/random_pages.lua pages the invoices, the journal,
#                the customers and the items at random (PAGES, default
#                ROWS / 50) while the server's resident memory is read every
#                SOAK / 6 seconds; the bench fails when the last reading is
#                over the one at a third of the run by more than 20 % and
#                32 MB
#   KEEP         a folder that keeps the installation afterwards (env.sh
#                holds its passwords), for a closer look with isql
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18098}"
ROWS="${ROWS:-5000}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"
TARGET="/api/v1/sales-invoices?pageSize=50"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

start_signed_in
if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/sales-invoices"; then
  echo "GET /api/v1/sales-invoices failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Al Noor Stores', 2);
INSERT INTO "branch" ("branchTxt") VALUES ('Main');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "currency" ("currencyTxt", "currencyValue", "currencyType") VALUES ('Riyal', 1, 0);
INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('TEA', 'Tea');
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE inv INTEGER;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceExternalRef", "salesInvoiceDate",
      "salesInvoiceSalesChannel", "salesInvoiceFulfillmentMode",
      "salesInvoiceCustomerId", "salesInvoiceCustomerTxt", "salesInvoiceCustomerPhone1", "salesInvoiceBranchId",
      "salesInvoiceWarehouseId", "salesInvoiceCurrencyId", "salesInvoiceExchangeRate", "salesInvoiceTaxInclusive",
      "salesInvoiceSubtotal", "salesInvoiceDiscountTotal", "salesInvoiceTaxTotal", "salesInvoiceNetTotal",
      "salesInvoicePaidTotal", "salesInvoiceCreditTotal", "salesInvoiceChangeTotal", "salesInvoiceStatus",
      "salesInvoiceIsDeleted", "salesInvoiceUserId")
      VALUES ('SI-' || LPAD(:i, 6, '0'), 'ORD-' || :i, DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00'),
        'POS', 'Immediate', (SELECT MIN("accountId") FROM "account"), 'Al Noor Stores', '0500000000',
        (SELECT MIN("branchId") FROM "branch"), (SELECT MIN("warehouseId") FROM "warehouse"),
        (SELECT MIN("currencyId") FROM "currency"), 1, FALSE, 60, 0, 9, 69,
        IIF(MOD(:i, 2) = 0, 29, 69), IIF(MOD(:i, 2) = 0, 40, 0), 0, 'Draft', FALSE, 1)
      RETURNING "salesInvoiceId" INTO :inv;
    INSERT INTO "salesInvoiceLine" ("salesInvoiceId", "salesInvoiceLineKind", "salesInvoiceLineSourceId",
      "salesInvoiceLineCode", "salesInvoiceLineTxt", "salesInvoiceLineQty", "salesInvoiceLineQtyBase",
      "salesInvoiceLineUnitPrice", "salesInvoiceLineTaxPercent", "salesInvoiceLineNet", "salesInvoiceLineTax",
      "salesInvoiceLineTotal", "salesInvoiceLineSortOrder", "salesInvoiceLineIsDeleted")
      VALUES (:inv, 'Item', (SELECT MIN("itemId") FROM "item"), 'TEA', 'Tea', 3, 3, 10, 15, 30, 4.5, 34.5, 0, FALSE);
    INSERT INTO "salesInvoiceLine" ("salesInvoiceId", "salesInvoiceLineKind", "salesInvoiceLineSourceId",
      "salesInvoiceLineCode", "salesInvoiceLineTxt", "salesInvoiceLineQty", "salesInvoiceLineQtyBase",
      "salesInvoiceLineUnitPrice", "salesInvoiceLineTaxPercent", "salesInvoiceLineNet", "salesInvoiceLineTax",
      "salesInvoiceLineTotal", "salesInvoiceLineSortOrder", "salesInvoiceLineIsDeleted")
      VALUES (:inv, 'Item', (SELECT MIN("itemId") FROM "item"), 'TEA', 'Tea', 3, 3, 10, 15, 30, 4.5, 34.5, 1, FALSE);
    INSERT INTO "salesInvoicePayLine" ("salesInvoiceId", "salesInvoicePayLineAmount",
      "salesInvoicePayLineSortOrder", "salesInvoicePayLineIsDeleted")
      VALUES (:inv, IIF(MOD(:i, 2) = 0, 29, 69), 0, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
PAGE=$(curl -fs -H "Authorization: Bearer $TOKEN" "$BASE/sales-invoices?pageSize=50")
TOTAL=$(echo "$PAGE" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
if [ "$TOTAL" != "$ROWS" ] || ! echo "$PAGE" | grep -q '"branchTxt":"Main"' || ! echo "$PAGE" | grep -q '"linesCount":2'; then
  echo "the list answered totalCount ${TOTAL:-none} (not $ROWS) or without its references" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

# The first list queues the fold of the kept count the seeding's rows left.
sleep "${FOLD_WAIT:-10}"
signed_in_wrk "$BASE/sales-invoices?pageSize=50"
LIST_RPS="$RPS" LIST_P99="$P99" LIST_NON2XX="$NON2XX"
SOAKED=0
if [ -n "${SOAK:-}" ]; then
  PAGES="${PAGES:-$((ROWS / 50))}" WRK_SCRIPT="$ROOT/bench/random_pages.lua" \
    signed_in_soak "$BASE/sales-invoices" "$TMP/soak.txt"
  echo "random pages for ${SOAK}s, $CONNECTIONS connections: ${RPS} requests/s, p99 ${P99}${NON2XX:+, non-2xx $NON2XX};" \
    "resident MB before and every $((SOAK / 6)) s: $READINGS; peak $PEAK MB; timeout ${TIMEOUTS:-0}"
  if [ "$CLIMBING" = 1 ]; then
    echo "resident memory grew while paging: ${READINGS% } MB" >&2
    SOAKED=1
  fi
fi
signed_in_server_stop
signed_in_statements "$TARGET"

echo
echo "GET $TARGET (page of 50 of $ROWS), $CONNECTIONS connections, $DURATION: ${LIST_RPS} requests/s, p99 ${LIST_P99}${LIST_NON2XX:+, non-2xx $LIST_NON2XX}"
echo "$STATEMENTS"
[ "$SOAKED" = 0 ] || exit 1
if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/" &&
    printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/${MAIN#"$TMP/"}" \
      "$KEEP/${FILES#"$TMP/"}" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
fi
