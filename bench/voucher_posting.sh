#!/usr/bin/env bash
# Posting receipt vouchers over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), a currency, a branch, a cash box with its cash method and a
# customer made through the API; with the server stopped, isql then writes
# 10 + 2N posted credit invoices of the customer (1,000,000 each on
# account). Each client of voucher_posting_client signs in once on a kept
# connection and creates and posts receipts of one cash line of 1.00 and one
# allocation of 1.00: POST /api/v1/receipt-vouchers, then POST
# /api/v1/receipt-vouchers/:id/post. N vouchers with 1 client, N with
# CLIENTS clients, each voucher on an invoice of its own, N with CLIENTS clients all
# on the same 10 invoices (they queue on the invoices' row locks).
# Afterwards every posted voucher must have one live entry, the entries'
# debits must equal their credits, and each invoice's posted allocations
# may not exceed its amount on account, and the last voucher's
# customerBalance must equal the customer card's lines summed (with where
# its balance snapshot stands). Last, in process (voucher_post):
# statements and ms per post.
#
#   bench/voucher_posting.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18152)
#   N         vouchers per run (default 5000)
#   CLIENTS   clients of the concurrent runs (default 8)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18152}"
N="${N:-5000}"
CLIENTS="${CLIENTS:-8}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/voucher_posting_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server voucher_posting_client voucher_post

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"

receipt_masters
CUSTOMER_CARD=$(api GET "/accounts/$CUSTOMER" | json_get 'j["item"].get("accountCardId") or ""')
if [ -z "${CASH:-}" ] || [ -z "${CUSTOMER:-}" ] || [ -z "${CUSTOMER_CARD:-}" ]; then
  echo "set-up failed: cash ${CASH:-none}, customer ${CUSTOMER:-none}, its card ${CUSTOMER_CARD:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 10 + 2 * $N) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceCustomerId", "salesInvoiceCurrencyId",
      "salesInvoiceBranchId", "salesInvoiceStatus", "salesInvoiceCreditTotal", "salesInvoiceNetTotal",
      "salesInvoiceDate") VALUES ('SI-BENCH-' || :i, $CUSTOMER, $CURRENCY, $BRANCH, 'Posted', 1000000, 1000000,
      CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
FIRST=$(echo "SELECT MIN(\"salesInvoiceId\") FROM \"salesInvoice\" WHERE \"salesInvoiceDocumentNo\" STARTING WITH 'SI-BENCH-';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
start_signed_in
# The first 10 invoices are the shared ones; each "own" run has N of its own.
SHARED="$FIRST..$((FIRST + 9))"
OWN1="$((FIRST + 10))..$((FIRST + 9 + N))"
OWN8="$((FIRST + 10 + N))..$((FIRST + 9 + 2 * N))"
run() {  # clients own|same invoices [body]
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$CURRENCY" "$CUSTOMER" "$CASH" "$N" \
    "$1" "$2" "$3" ${4:+"$4"}
}
echo "The documents (ids of this installation):"
echo "  POST /api/v1/receipt-vouchers $(run 1 own "$OWN1" body)"
echo "  POST /api/v1/receipt-vouchers/:id/post (no body)"
echo "POST /api/v1/receipt-vouchers + POST /api/v1/receipt-vouchers/:id/post, one line and one allocation, embedded database, forced writes on, $(nproc) cores"
echo "1 client, own invoices:        $(run 1 own "$OWN1")"
echo "$CLIENTS clients, own invoices:       $(run "$CLIENTS" own "$OWN8")"
echo "$CLIENTS clients, the same 10 invoices: $(run "$CLIENTS" same "$SHARED")"
# The last voucher's customerBalance as the server answers it, against the
# plain sum over the card's lines once the server has stopped.
# (The clients' sign-ins ended the first session.)
sleep 2
signed_in_token "$PORT"
LAST=$(api GET '/receipt-vouchers?pageSize=1&sortBy=id&sortDir=desc' | json_get 'j["items"][0]["id"]')
REPLIED=$(api GET "/receipt-vouchers/$LAST" | json_get 'j["item"]["customerBalance"]')
signed_in_server_stop
read -r SUMMED SNAPSHOT_AT LAST_LINE <<<"$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 3 && $3 ~ /^[0-9]/ {print}'
SELECT (SELECT COALESCE(SUM(l."journalEntryLineCredit"), 0) - COALESCE(SUM(l."journalEntryLineDebit"), 0)
    FROM "journalEntryLine" l JOIN "journalEntry" e ON e."journalEntryId" = l."journalEntryId"
    WHERE l."journalEntryLineAccountCardId" = $CUSTOMER_CARD AND l."journalEntryLineIsDeleted" IS DISTINCT FROM TRUE
      AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE),
  COALESCE((SELECT "accountCardBalanceAsOfLineId" FROM "accountCardBalance"
    WHERE "accountCardBalanceCardId" = $CUSTOMER_CARD), -1),
  (SELECT MAX("journalEntryLineId") FROM "journalEntryLine" WHERE "journalEntryLineAccountCardId" = $CUSTOMER_CARD)
FROM RDB\$DATABASE;
SQL
)"
echo "customerBalance of voucher $LAST: $REPLIED; the card's lines summed: $SUMMED; its snapshot as of line $SNAPSHOT_AT of $LAST_LINE"

ALLOC_INVOICE=$(short_name receiptVoucherAllocLineSalesInvoiceId)
ALLOC_DELETED=$(short_name receiptVoucherAllocLineIsDeleted)
CHECK=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 4 && $1 ~ /^[0-9]/ {print}'
SELECT COUNT(*),
  SUM(IIF((SELECT COUNT(*) FROM "journalEntry" e WHERE e."journalEntrySourceType" = 'receiptVoucher'
    AND e."journalEntrySourceId" = v."receiptVoucherId" AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE) = 1, 0, 1)),
  (SELECT COALESCE(SUM(l."journalEntryLineDebit"), 0) - COALESCE(SUM(l."journalEntryLineCredit"), 0)
     FROM "journalEntryLine" l JOIN "journalEntry" e ON e."journalEntryId" = l."journalEntryId"
     WHERE e."journalEntrySourceType" = 'receiptVoucher' AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE
       AND l."journalEntryLineIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceCreditTotal" < (SELECT COALESCE(SUM(a."receiptVoucherAllocLineAmount"), 0)
     FROM "receiptVoucherAllocLine" a JOIN "receiptVoucher" r ON r."receiptVoucherId" = a."receiptVoucherId"
     WHERE a."$ALLOC_INVOICE" = i."salesInvoiceId" AND r."receiptVoucherStatus" = 'Posted'
       AND a."$ALLOC_DELETED" IS DISTINCT FROM TRUE))
FROM "receiptVoucher" v WHERE v."receiptVoucherStatus" = 'Posted';
SQL
)
read -r posted bad_entries difference overpaid <<<"$CHECK"
echo "posted vouchers: $posted; without exactly one entry: $bad_entries; debits less credits: $difference; invoices paid beyond their amount: $overpaid"
CHECKED=0
[ "$bad_entries" = "0" ] && [ "$overpaid" = "0" ] &&
  python3 -c "import sys; sys.exit(0 if abs(float('$difference')) < 1e-6 and abs(float('$REPLIED') - float('$SUMMED')) < 1e-6 else 1)" ||
  CHECKED=1
# In process: statements and ms per post.
"$BUILD/bin/voucher_post" 100
exit "$CHECKED"
