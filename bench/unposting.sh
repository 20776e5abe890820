#!/usr/bin/env bash
# Taking posted documents back to "Draft" over HTTP: the real server binary
# on a fresh installation (bench/signed_in_server.sh: embedded database pair,
# forced writes on). Each client of unposting_client signs in once on a kept
# connection and runs cycles on documents of its own: save a draft, post it,
# unpost it (POST <path>, <path>/:id/post, <path>/:id/unpost). For each kind,
# N cycles with 1 client and N with CLIENTS clients: unpostings/s, p50 and
# p99 of the unposting (and of the post beside it).
#
# Kinds (KINDS, in this order by default):
#   adjustment  a stock adjustment of 100 lines (+2 and -1.5 in turn), each
#               client on its own 100 items, which may go below zero
#   receipt     a receipt voucher of 10 in cash, its one allocation to the
#               client's own posted credit invoice in three parts
#   cashSale    a cash sale of 10 Item lines (2 at 10.50, tax 15 % exclusive,
#               one cash tender of 241.50), each client on its own 10 items
#               stocked by one posted adjustment; each cycle posts the
#               invoice again after its unposting, and afterwards every
#               posted invoice must have one live entry and 10 live movements
#
# Once the server has stopped, each on-hand row of the bench warehouse must
# equal the sum of its live movements, and no receipt may be left posted,
# with a live entry, or with a part of its invoice not given back. Last, in
# process (unposting_statements, a fresh installation of its own):
# statements and schema DDL per steady
# unposting of each kind, and one unposting's statements by purpose (the
# cash sale's from sales_invoice_post).
#
#   bench/unposting.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18153)
#   N         cycles per run (default 2000)
#   CLIENTS   clients of the concurrent runs (default 8)
#   KINDS     the kinds to run (default: all)
#   COUNTED   unpostings counted in process (default 100)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18153}"
N="${N:-2000}"
CLIENTS="${CLIENTS:-8}"
KINDS="${KINDS:-adjustment receipt cashSale}"
COUNTED="${COUNTED:-100}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/unposting_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server unposting_client unposting_statements sales_invoice_post

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"

# Each kind's set-up, server running, may stop the server to write with isql
# and start it again; it sets <KIND>_ARGS, the client's arguments of the kind.
setup_adjustment() {
  local items=$((CLIENTS * 100)) first
  WAREHOUSE=$(api POST /warehouses '{"txt":"Bench store"}' | json_get 'j["item"]["id"]')
  api POST /items '{"txt":"Bench table maker","code":"B-0"}' >/dev/null
  signed_in_server_stop
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= $items) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemIsDeleted", "itemIsAcceptNegativeSelling")
      VALUES ('U-' || LPAD(:i, 5, '0'), 'Unposted item ' || :i, TRUE, FALSE, TRUE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  first=$(echo "SELECT MIN(\"itemId\") FROM \"item\" WHERE \"itemCode\" STARTING WITH 'U-';" |
    isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
  if [ -z "${WAREHOUSE:-}" ] || [ -z "${first:-}" ]; then
    echo "adjustment set-up failed: warehouse ${WAREHOUSE:-none}, items from ${first:-none}" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
  ADJUSTMENT_ARGS=("$WAREHOUSE" "$first..$((first + items - 1))")
  start_signed_in
}

# A receipt of 10 in cash, its one allocation to the client's own posted
# credit invoice of 1,000,000 in three parts: each post pays the first part
# down, each unposting gives it back.
setup_receipt() {
  receipt_masters
  api GET /sales-installments >/dev/null
  if [ -z "${CASH:-}" ] || [ -z "${CUSTOMER:-}" ]; then
    echo "receipt set-up failed: cash ${CASH:-none}, customer ${CUSTOMER:-none}" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
  signed_in_server_stop
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE k INTEGER;
  DECLARE invoice INTEGER;
BEGIN
  WHILE (i <= $CLIENTS) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceCustomerId", "salesInvoiceCurrencyId",
      "salesInvoiceBranchId", "salesInvoiceStatus", "salesInvoiceCreditTotal", "salesInvoiceNetTotal",
      "salesInvoiceDate") VALUES ('SI-UNPOST-' || :i, $CUSTOMER, $CURRENCY, $BRANCH, 'Posted', 1000000, 1000000,
      CURRENT_TIMESTAMP) RETURNING "salesInvoiceId" INTO :invoice;
    k = 1;
    WHILE (k <= 3) DO
    BEGIN
      INSERT INTO "salesInstallment" ("salesInstallmentSalesInvoiceId", "salesInstallmentDueDate",
        "salesInstallmentAmount", "salesInstallmentPaidAmount", "salesInstallmentStatus", "salesInstallmentSortOrder")
        VALUES (:invoice, DATEADD(30 * :k DAY TO CURRENT_TIMESTAMP), 333333.33, 0, 'Open', :k);
      k = k + 1;
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  RECEIPT_INVOICE=$(echo "SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceDocumentNo\" STARTING WITH 'SI-UNPOST-';" |
    isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
  if [ -z "${RECEIPT_INVOICE:-}" ]; then
    echo "receipt set-up failed: no invoices" >&2
    exit 1
  fi
  RECEIPT_ARGS=("$BRANCH" "$CURRENCY" "$CUSTOMER" "$CASH" "$RECEIPT_INVOICE..$((RECEIPT_INVOICE + CLIENTS - 1))")
  start_signed_in
}

setup_cashSale() {
  local items="" lines="" id i
  cash_sale_masters
  SHOP=$(api POST /warehouses '{"txt":"Bench shop"}' | json_get 'j["item"]["id"]')
  WAREHOUSE="${WAREHOUSE:-$SHOP}"
  for ((i = 1; i <= CLIENTS * 10; i++)); do
    id=$(api POST /items "{\"txt\":\"Bench sale item $i\",\"code\":\"S-$i\"}" | json_get 'j["item"]["id"]')
    items="${items:+$items,}$id"
    lines="${lines:+$lines,}{\"itemId\":$id,\"qtyDelta\":1000000}"
  done
  id=$(api POST /stock-adjustments "{\"warehouseId\":$SHOP,\"lines\":[$lines]}" | json_get 'j["item"]["id"]')
  if [ -z "${CASH:-}" ] || [ -z "${TAX:-}" ] || [ -z "${id:-}" ] || ! api POST "/stock-adjustments/$id/post" >/dev/null; then
    echo "cash sale set-up failed: tax ${TAX:-none}, cash ${CASH:-none}, stock ${id:-none}" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
  CASHSALE_ARGS=("$BRANCH" "$CURRENCY" "$SHOP" "$TAX" "$CASH" "$items")
}

cycles() {  # kind clients
  local args="${1^^}_ARGS[@]"
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$1" "$N" "$2" "${!args}"
}

FAILED=0
echo "save + post + POST <path>/:id/unpost cycles, embedded database, forced writes on, $(nproc) cores"
for kind in $KINDS; do
  # The clients of the kind before signed in as the bench user, which ended
  # this script's own session.
  signed_in_token "$PORT" || { cat "$TMP/server.log" >&2; exit 1; }
  "setup_$kind"
  echo "$kind (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  echo "  1 client:         $(cycles "$kind" 1 || echo failed)"
  echo "  $CLIENTS clients, own documents: $(cycles "$kind" "$CLIENTS" || echo failed)"
done
signed_in_server_stop

if [ -n "${WAREHOUSE:-}" ]; then
  onhand_ledger_check "$WAREHOUSE" || { echo "on-hand rows differ from the ledger" >&2; FAILED=1; }
fi
if [ -n "${RECEIPT_INVOICE:-}" ]; then
  read -r posted entries kept <<<"$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 3 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "receiptVoucher" WHERE "receiptVoucherStatus" = 'Posted'),
  (SELECT COUNT(*) FROM "journalEntry" WHERE "journalEntrySourceType" = 'receiptVoucher'
    AND "journalEntryIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "salesInstallment" WHERE "salesInstallmentPaidAmount" <> 0
    OR "salesInstallmentStatus" <> 'Open')
FROM RDB\$DATABASE;
SQL
)"
  echo "receipts left posted: ${posted:-?}; their live entries: ${entries:-?}; parts not given back: ${kept:-?}"
  [ "${posted:-}" = "0" ] && [ "${entries:-}" = "0" ] && [ "${kept:-}" = "0" ] || FAILED=1
fi
if [ -n "${SHOP:-}" ]; then
  # The receipts' invoices were written posted by isql, without entries.
  posted_documents_check salesInvoice "d.\"salesInvoiceDocumentNo\" NOT STARTING WITH 'SI-UNPOST-'" || FAILED=1
fi

echo "in process, statements per steady unposting:"
# shellcheck disable=SC2086
OTHERS="${KINDS/cashSale/}"
if [ -n "${OTHERS// /}" ]; then
  "$BUILD/bin/unposting_statements" "$COUNTED" $OTHERS 2>&1 | grep -v '^[0-9]\{4\}/' | sed 's/^/  /' || FAILED=1
fi
if [ -n "${SHOP:-}" ]; then
  "$BUILD/bin/sales_invoice_post" "$COUNTED" 2>&1 | grep -i 'unposting\|post again' | sed 's/^/  /' || FAILED=1
fi
exit "$FAILED"
