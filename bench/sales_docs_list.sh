#!/usr/bin/env bash
# The everyday sales document lists at size: ROWS sales quotes, orders,
# returns and debit notes (one line each), deliveries and installments
# (over ROWS / 10 invoices), written with isql while the server is stopped
# as their stores write them. 100 customers, two branches (one document in
# ten in the second), the numbers in order, dates a minute apart in threes
# (ties on the date), statuses and totals mixed, one in 200 deleted. Keeps
# the installation in KEEP and writes the targets (the default page of each
# list, a deep page, each sort of its screen each way, its filters and a
# search by number and by name) to KEEP/targets for server_timing_ab.sh and
# replies_ab.sh.
#
#   KEEP=/tmp/sd100k BUILD=/work/main/build bench/sales_docs_list.sh
#   KEEP=/tmp/sd100k BUILDS="/work/main/build build" bench/server_timing_ab.sh $(cat /tmp/sd100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 100000), PORT (default 18533), INSTALLMENTS (0 leaves the
# installment list, which answers every row, out of the targets).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-100000}"
PORT="${PORT:-18533}"
SERVER="$BUILD/bin/qorvan-server"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The tables come from the first requests.
start_signed_in
for list in sales-invoices sales-quotes sales-orders sales-returns sales-debit-notes sales-deliveries \
  sales-installments; do
  curl -s -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/$list"
done
signed_in_server_stop

# The loop over ROWS documents, with the first customer, both branches,
# the warehouse and the item at hand; each document's statements between.
loop_head() {
  cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE doc INTEGER;
DECLARE c0 INTEGER;
DECLARE b1 INTEGER;
DECLARE b2 INTEGER;
DECLARE w INTEGER;
DECLARE it INTEGER;
BEGIN
  SELECT MIN("accountId") FROM "account" WHERE "accountType" = 2 INTO :c0;
  SELECT MIN("branchId"), MAX("branchId") FROM "branch" INTO :b1, :b2;
  SELECT MIN("warehouseId") FROM "warehouse" INTO :w;
  SELECT MIN("itemId") FROM "item" INTO :it;
  WHILE (i <= $ROWS) DO
  BEGIN
SQL
}
loop_tail() {
  cat <<SQL
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}

# A quote or an order: its header and one line.
commercial() {  # table prefix second-date
  loop_head
  cat <<SQL
    INSERT INTO "$1" ("$1DocumentNo", "$1Date", "$1$3", "$1CustomerId", "$1BranchId", "$1WarehouseId",
      "$1Status", "$1Notes", "$1Subtotal", "$1Total", "$1IsDeleted", "$1UserId")
      VALUES ('$2-' || LPAD(:i, 6, '0'), DATEADD((:i / 3) MINUTE TO TIMESTAMP '2025-01-01 08:00:00'),
        DATEADD((:i / 3 + 10080) MINUTE TO TIMESTAMP '2025-01-01 08:00:00'), :c0 + MOD(:i * 37, 100),
        IIF(MOD(:i, 10) = 7, :b2, :b1), :w, DECODE(MOD(:i, 3), 0, 'Draft', 1, 'Confirmed', 'Cancelled'),
        'note ' || :i, MOD(:i * 7919, 1000), MOD(:i * 7919, 1000), IIF(MOD(:i, 200) = 13, TRUE, FALSE), 1)
      RETURNING "$1Id" INTO :doc;
    INSERT INTO "$1Line" ("$1Id", "$1LineItemId", "$1LineQty", "$1LineUnitPrice", "$1LineTotal",
      "$1LineSortOrder", "$1LineIsDeleted", "$1LineUserId")
      VALUES (:doc, :it, 1, MOD(:i * 7919, 1000), MOD(:i * 7919, 1000), 1, FALSE, 1);
SQL
  loop_tail
}

# A return or a debit note: its header and one line.
credit() {  # table prefix
  loop_head
  cat <<SQL
    INSERT INTO "$1" ("$1DocumentNo", "$1CustomerId", "$1BranchId", "$1WarehouseId", "$1Status", "$1Notes",
      "$1Subtotal", "$1DiscountTotal", "$1TaxTotal", "$1NetTotal", "$1IsDeleted", "$1UserId")
      VALUES ('$2' || LPAD(:i, 6, '0'), :c0 + MOD(:i * 37, 100), IIF(MOD(:i, 10) = 7, :b2, :b1), :w,
        DECODE(MOD(:i, 3), 0, 'Draft', 1, 'Posted', 'Cancelled'), 'goods back ' || :i, MOD(:i * 7919, 1000), 0,
        0, MOD(:i * 7919, 1000), IIF(MOD(:i, 200) = 13, TRUE, FALSE), 1)
      RETURNING "$1Id" INTO :doc;
    INSERT INTO "$1Line" ("$1Id", "$1LineItemId", "$1LineItemTxt", "$1LineQty", "$1LineUnitPrice",
      "$1LineLineTotal", "$1LineIsDeleted", "$1LineUserId")
      VALUES (:doc, :it, 'Tea', 1, MOD(:i * 7919, 1000), MOD(:i * 7919, 1000), FALSE, 1);
SQL
  loop_tail
}

{
  cat <<SQL
INSERT INTO "branch" ("branchTxt") VALUES ('Main');
INSERT INTO "branch" ("branchTxt") VALUES ('Harbour');
INSERT INTO "warehouse" ("warehouseTxt") VALUES ('Main store');
INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('TEA', 'Tea');
-- Deliveries are listed in the session's branch.
UPDATE "user" SET "userBranchId" = (SELECT MIN("branchId") FROM "branch");
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 100) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Customer ' || LPAD(:i, 3, '0'), 2);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  commercial salesQuote SQ ValidUntil
  commercial salesOrder SO ExpectedDate
  credit salesReturn SR-
  credit salesDebitNote SDN-
  cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE inv INTEGER;
DECLARE b1 INTEGER;
BEGIN
  SELECT MIN("branchId") FROM "branch" INTO :b1;
  WHILE (i <= $ROWS) DO
  BEGIN
    IF (MOD(:i, 10) = 1) THEN
      INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceDate", "salesInvoiceSalesChannel",
        "salesInvoiceFulfillmentMode", "salesInvoiceCustomerTxt", "salesInvoiceBranchId", "salesInvoiceNetTotal",
        "salesInvoicePaidTotal", "salesInvoiceCreditTotal", "salesInvoiceStatus", "salesInvoiceIsDeleted",
        "salesInvoiceUserId")
        VALUES ('SI-' || LPAD(:i, 6, '0'), DATEADD(:i MINUTE TO TIMESTAMP '2025-01-01 08:00:00'), 'POS',
          'Delivery', 'Walk-in', :b1, 100, 40, 60, 'Posted', FALSE, 1)
        RETURNING "salesInvoiceId" INTO :inv;
    INSERT INTO "salesDelivery" ("salesDeliverySalesInvoiceId", "salesDeliveryDriverTxt", "salesDeliveryAddress",
      "salesDeliveryPhone1", "salesDeliveryFee", "salesDeliveryStatus", "salesDeliveryScheduledAt",
      "salesDeliveryIsDeleted", "salesDeliveryUserId")
      VALUES (:inv, 'Driver ' || MOD(:i, 20), 'Street ' || :i, '0500' || LPAD(:i, 6, '0'), 5,
        DECODE(MOD(:i, 4), 0, 'Pending', 1, 'Assigned', 2, 'OutForDelivery', 'Delivered'),
        DATEADD((:i / 3) MINUTE TO TIMESTAMP '2025-01-01 08:00:00'), IIF(MOD(:i, 200) = 13, TRUE, FALSE), 1);
    INSERT INTO "salesInstallment" ("salesInstallmentSalesInvoiceId", "salesInstallmentDueDate",
      "salesInstallmentAmount", "salesInstallmentPaidAmount", "salesInstallmentStatus", "salesInstallmentSortOrder",
      "salesInstallmentIsDeleted", "salesInstallmentUserId", "salesInstallmentDateTime")
      VALUES (:inv, DATEADD(:i DAY TO TIMESTAMP '2025-01-01 00:00:00'), 6, 0, IIF(MOD(:i, 5) = 0, 'Paid', 'Open'),
        MOD(:i, 10) + 1, FALSE, 1, CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
} | isql-fb -q -bail -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null

B2=$(echo 'SELECT MAX("branchId") FROM "branch";' |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/"
printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/data/QORVANDB.FDB" \
  "$KEEP/data/QORVANDBFILES.FDB" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
{
  for l in sales-orders sales-quotes; do
    P="/api/v1/$l"
    printf '%s\n' "$P" "$P?page=200&pageSize=50" "$P?branchId=$B2" "$P?search=Customer%20042" "$P?search=Customer"
  done
  printf '%s\n' "/api/v1/sales-orders?search=SO-0999" "/api/v1/sales-quotes?search=SQ-0999"
  for l in sales-returns sales-debit-notes; do
    P="/api/v1/$l?sortBy=id&sortDir=desc"
    printf '%s\n' "$P" "$P&page=200&pageSize=50" "/api/v1/$l?sortBy=documentNo&sortDir=asc" \
      "/api/v1/$l?sortBy=documentNo&sortDir=desc" "/api/v1/$l?sortBy=status&sortDir=asc" \
      "/api/v1/$l?sortBy=status&sortDir=desc" "/api/v1/$l?sortBy=total&sortDir=asc" \
      "/api/v1/$l?sortBy=total&sortDir=desc" "$P&status=Posted" "$P&branchId=$B2" "$P&search=back%2099"
  done
  P=/api/v1/sales-deliveries
  printf '%s\n' "$P" "$P?sortBy=status&sortDir=asc" "$P?sortBy=scheduledAt&sortDir=desc" "$P?statusIn=Pending,Assigned"
  [ "${INSTALLMENTS:-1}" = 0 ] || echo /api/v1/sales-installments
} >"$KEEP/targets"
echo "$ROWS of each sales document, second branch $B2; targets in $KEEP/targets"
