#!/usr/bin/env bash
# The ledger statements and the item movement ledger over a million journal
# lines and a million movements, against the real server binary on a fresh
# installation (bench/signed_in_server.sh). The first requests through the
# API make the tables; the rows are then written with isql while the server
# is stopped: 500 000 balanced two-line entries over two years (2024 and
# 2025) on 500 cards of the five sections, and 1 000 000 movements of 10 000
# items in 10 warehouses over the same two years, from the numbered document
# kinds (1 000 sales and purchase invoices carry numbers).
#
# For each target: one warm-up, then the median and the worst Server-Timing
# of REQUESTS requests; then (server stopped) the statements per request
# counted in process (route_statements), and the server's peak resident
# memory (VmHWM) after start-up and after the measured requests.
#
#   bench/reports_large.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18131)
#   REQUESTS    timed requests per target (default 10)
#   ENTRIES     journal entries (default 500000), MOVES movements (default 1000000)
#   FOLD_WAIT   seconds given to the background folds of the kept sums after
#               the first request of each target (default 30)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18131}"
REQUESTS="${REQUESTS:-10}"
ENTRIES="${ENTRIES:-500000}"
MOVES="${MOVES:-1000000}"
FOLD_WAIT="${FOLD_WAIT:-30}"
CARDS=500
ITEMS=10000
WAREHOUSES=10
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

api_get() {  # path
  curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$1" >/dev/null ||
    { echo "GET $1 was refused" >&2; cat "$TMP/server.log" >&2; exit 1; }
}

signed_in_install "$TMP"
start_signed_in
# The owners' ensures make every table the fill writes.
for path in /api/v1/reports/income-statement /api/v1/reports/item-movement /api/v1/reports/warehouse-balances \
  /api/v1/reports/sales-by-period /api/v1/reports/purchases-by-period "/api/v1/items?pageSize=1" \
  "/api/v1/warehouses?pageSize=1"; do
  api_get "$path"
done
signed_in_server_stop

started=$(date +%s)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
CREATE TABLE "benchCard" ("n" INTEGER NOT NULL PRIMARY KEY, "id" INTEGER);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE card INTEGER;
  DECLARE entry INTEGER;
  DECLARE debitCard INTEGER;
  DECLARE creditCard INTEGER;
  DECLARE amount DECIMAL(18,6);
BEGIN
  WHILE (i < $CARDS) DO
  BEGIN
    INSERT INTO "accountCard" ("accountCardCode", "accountCardTxt", "accountCardIsActive", "accountCardType",
      "accountCardIsDeleted", "accountCardUserId")
      VALUES ((1 + MOD(:i, 5)) || LPAD(:i, 4, '0'), 'Bench card ' || :i, TRUE, 'detail', FALSE, 1)
      RETURNING "accountCardId" INTO :card;
    INSERT INTO "benchCard" ("n", "id") VALUES (:i, :card);
    i = i + 1;
  END
  i = 0;
  WHILE (i < $ENTRIES) DO
  BEGIN
    SELECT "id" FROM "benchCard" WHERE "n" = MOD(:i * 7, $CARDS) INTO :debitCard;
    SELECT "id" FROM "benchCard" WHERE "n" = MOD(:i * 7 + 3, $CARDS) INTO :creditCard;
    amount = 100 + MOD(:i, 997) + 0.123456;
    INSERT INTO "journalEntry" ("journalEntryDocumentNo", "journalEntryDate", "journalEntrySourceType",
      "journalEntrySourceId", "journalEntryNotes", "journalEntryDebitTotal", "journalEntryCreditTotal",
      "journalEntryIsDeleted", "journalEntryUserId", "journalEntryStatus")
      VALUES ('JV-' || :i, DATEADD(:i * 126 SECOND TO TIMESTAMP '2024-01-01 00:00:00'), 'manualJournal', :i,
        'Bench entry', :amount, :amount, FALSE, 1, 'Posted')
      RETURNING "journalEntryId" INTO :entry;
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId", "journalEntryLineDebit",
      "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder", "journalEntryLineIsDeleted",
      "journalEntryLineUserId")
      VALUES (:entry, :debitCard, :amount, 0, 'Debit', 1, FALSE, 1);
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId", "journalEntryLineDebit",
      "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder", "journalEntryLineIsDeleted",
      "journalEntryLineUserId")
      VALUES (:entry, :creditCard, 0, :amount, 'Credit', 2, FALSE, 1);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE kind VARCHAR(40);
BEGIN
  WHILE (i < $WAREHOUSES) DO
  BEGIN
    INSERT INTO "warehouse" ("warehouseTxt", "warehouseIsDeleted") VALUES ('Store ' || :i, FALSE);
    i = i + 1;
  END
  i = 0;
  WHILE (i < $ITEMS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsDeleted") VALUES ('IT-' || LPAD(:i, 5, '0'),
      'Bench item ' || :i, FALSE);
    i = i + 1;
  END
  i = 0;
  WHILE (i < 1000) DO
  BEGIN
    INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceDate", "salesInvoiceNetTotal",
      "salesInvoiceStatus") VALUES ('SI-' || LPAD(:i + 1, 6, '0'), TIMESTAMP '2024-01-01 00:00:00', 10, 'Posted');
    INSERT INTO "purchaseInvoice" ("purchaseInvoiceDocumentNo", "purchaseInvoiceDate", "purchaseInvoiceTotal",
      "purchaseInvoiceStatus") VALUES ('PI-' || LPAD(:i + 1, 6, '0'), TIMESTAMP '2024-01-01 00:00:00', 10, 'Posted');
    i = i + 1;
  END
  i = 0;
  WHILE (i < $MOVES) DO
  BEGIN
    kind = DECODE(MOD(:i, 8), 0, 'salesInvoice', 1, 'purchaseInvoice', 2, 'stockTransfer', 3, 'stockAdjustment',
      4, 'stockIssueReceipt', 5, 'stockTake', 6, 'salesReturn', 'purchaseReturn');
    INSERT INTO "inventoryMovement" ("inventoryMovementItemId", "inventoryMovementWarehouseId",
      "inventoryMovementQtyBase", "inventoryMovementDirection", "inventoryMovementSourceType",
      "inventoryMovementSourceId", "inventoryMovementNotes", "inventoryMovementIsDeleted", "inventoryMovementUserId",
      "inventoryMovementDateTime")
      VALUES (1 + MOD(:i * 13, $ITEMS), 1 + MOD(:i, $WAREHOUSES), 1 + MOD(:i, 17),
        IIF(MOD(:i, 3) = 0, 'Out', 'In'), :kind, 1 + MOD(:i / 8, 1000), 'Bench move', FALSE, 1,
        DATEADD(:i * 63 SECOND TO TIMESTAMP '2024-01-01 00:00:00'));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
echo "fill: $ENTRIES entries ($((ENTRIES * 2)) lines) on $CARDS cards, $MOVES movements of $ITEMS items in" \
  "$WAREHOUSES warehouses, written in $(( $(date +%s) - started )) s"

TARGETS=(
  "/api/v1/reports/income-statement?from=2025-01-01&to=2025-12-31&all=1"
  "/api/v1/reports/balance-sheet?to=2025-12-31&all=1"
  "/api/v1/reports/item-movement?page=1&pageSize=50"
  "/api/v1/reports/item-movement?page=1&pageSize=50&itemId=4242"
  "/api/v1/reports/item-movement?page=1&pageSize=50&from=2025-03-01&to=2025-03-31"
)

hwm() { sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$SERVER_PID/status"; }

start_signed_in
echo "server VmHWM after start-up and sign-in: $(hwm)"
# The first read of the statements and of the ledger sums every row and
# starts the folds of the kept sums in the background.
for t in "${TARGETS[@]}"; do
  first=$(curl -fs -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$t" | tr -d '\r' |
    sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
  printf '%-84s first read %8s ms\n' "GET $t" "$first"
done
sleep "$FOLD_WAIT"
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
worst() { printf '%s\n' "$@" | sort -n | tail -1; }

measure() {  # target
  local target="$1" r headers server servers=() warm
  for ((r = 0; r < REQUESTS + 1; r++)); do
    headers=$(curl -fs -o "$TMP/reply.json" -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$target") ||
      { echo "GET $target failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
    server=$(echo "$headers" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    if [ "$r" -gt 0 ]; then servers+=("${server:-0}"); else warm="${server:-0}"; fi
  done
  printf '%-84s rows %7s  warm-up %8s ms  median %8s ms  worst %8s ms\n' "GET $target" \
    "$(sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p' "$TMP/reply.json")" "$warm" "$(median "${servers[@]}")" \
    "$(worst "${servers[@]}")"
}

for t in "${TARGETS[@]}"; do measure "$t"; done
grep -o '"netIncome":[-0-9.e+]*' "$TMP/reply.json" >/dev/null || true
echo "server VmHWM after the requests: $(hwm)"
signed_in_server_stop

# A few requests each: one of the statements reads the whole ledger.
STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 3 "${TARGETS[@]}" 2>&1 | tail -1)
echo "$STATEMENTS"
