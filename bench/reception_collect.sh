#!/usr/bin/env bash
# First collections of reception bookings over HTTP: the real server binary
# on a fresh installation (bench/signed_in_server.sh), the masters a booking
# bills through made through the API (a branch and currency, a till with its
# cash method, a credit method, a patient on the receivable card); with the
# server stopped, isql writes 2,000 + 60 bookings of 100 for today. Each
# client of reception_collect_client signs in once on a kept connection and
# takes first collections in full with one cash receipt (POST
# /api/v1/reception-bookings/:id/pay): 1,000 with 1 client, then 1,000 with
# CLIENTS clients, each client on bookings of its own. Every collection posts
# a credit invoice and a receipt. Afterwards every collected booking must
# point to a posted invoice with exactly one posted receipt, every posted
# invoice must be a booking's, no document may be left unposted, each
# posted document must have one live entry and the journal must balance.
# Last, in process (reception_collect_statements): statements, schema DDL, writable
# transactions and ms per steady collection, and the same of a steady
# booking create of one line on the next day.
#
#   bench/reception_collect.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18176)
#   CLIENTS   clients of the concurrent run (default 8)
#   N         collections of each run (default 1000)
#   COLLECT_TRACE=1  also lists one collection's and one create's statements by purpose (2: each one too)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18176}"
CLIENTS="${CLIENTS:-8}"
N="${N:-1000}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/reception_collect_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server reception_collect_client reception_collect_statements

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
patient_masters
api GET /reception-bookings >/dev/null
if [ -z "${CASH:-}" ] || [ -z "${PATIENT:-}" ]; then
  echo "set-up failed: cash ${CASH:-none}, patient ${PATIENT:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop
TODAY=$(date +%Y-%m-%d)
PATIENT_COLUMN=$(short_name receptionBookingPatientAccountId)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH;
-- A booking bills in the session branch's currency: the till keeps it too.
UPDATE "bankAccount" SET "bankAccountCurrencyId" = (SELECT "branchDefaultCurrencyId" FROM "branch" WHERE "branchId" = $BRANCH);
INSERT INTO "department" ("departmentTxt", "departmentShowInBooking") VALUES ('Bench clinic', TRUE);
INSERT INTO "account" ("accountTxt", "accountType", "accountShowInReception") VALUES ('Bench doctor', 0, TRUE);
INSERT INTO "service" ("serviceCode", "serviceTxt", "serviceDirectSalePrice") VALUES ('BENCH', 'Bench visit', 100);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE d INTEGER;
  DECLARE doc INTEGER;
  DECLARE s INTEGER;
BEGIN
  SELECT MAX("departmentId") FROM "department" INTO :d;
  SELECT MAX("accountId") FROM "account" WHERE "accountType" = 0 INTO :doc;
  SELECT MAX("serviceId") FROM "service" INTO :s;
  WHILE (i <= 2 * $N + 60) DO
  BEGIN
    INSERT INTO "receptionBooking" ("$PATIENT_COLUMN", "receptionBookingDepartmentId",
      "receptionBookingDoctorAccountId", "receptionBookingServiceId", "receptionBookingAppointmentAt",
      "receptionBookingStatus", "receptionBookingQueueNo", "receptionBookingServiceAmount",
      "receptionBookingIsDeleted", "receptionBookingDateTime")
      VALUES ($PATIENT, :d, :doc, :s, CAST('$TODAY 10:00:00' AS TIMESTAMP), 'Booked', 0, 100, FALSE, CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
FIRST=$(echo "SELECT MIN(\"receptionBookingId\") FROM \"receptionBooking\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
start_signed_in
run() {  # clients first..last
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$CASH" "$N" "$1" "$2"
}
echo "POST /api/v1/reception-bookings/:id/pay, mode full, one cash receipt, embedded database, forced writes on, $(nproc) cores"
echo "1 client:          $(run 1 "$FIRST..$((FIRST + N - 1))")"
echo "$CLIENTS clients, own bookings: $(run "$CLIENTS" "$((FIRST + N))..$((FIRST + 2 * N - 1))")"
signed_in_server_stop

ALLOC_INVOICE=$(short_name receiptVoucherAllocLineSalesInvoiceId)
CHECK=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 7 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "receptionBooking" b WHERE b."receptionBookingIsPaid" IS TRUE),
  (SELECT COUNT(*) FROM "receptionBooking" b WHERE b."receptionBookingIsPaid" IS TRUE AND NOT EXISTS
     (SELECT 1 FROM "salesInvoice" i WHERE i."salesInvoiceId" = b."receptionBookingSalesInvoiceId"
        AND i."salesInvoiceStatus" = 'Posted')),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" = 'Posted' AND (SELECT COUNT(*) FROM
     "journalEntry" e WHERE e."journalEntrySourceType" = 'salesInvoice' AND e."journalEntrySourceId" = i."salesInvoiceId"
       AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE) <> 1)
   + (SELECT COUNT(*) FROM "receiptVoucher" v WHERE v."receiptVoucherStatus" = 'Posted' AND (SELECT COUNT(*) FROM
     "journalEntry" e WHERE e."journalEntrySourceType" = 'receiptVoucher' AND e."journalEntrySourceId" = v."receiptVoucherId"
       AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE) <> 1),
  (SELECT COALESCE(SUM(l."journalEntryLineDebit"), 0) - COALESCE(SUM(l."journalEntryLineCredit"), 0)
     FROM "journalEntryLine" l JOIN "journalEntry" e ON e."journalEntryId" = l."journalEntryId"
     WHERE e."journalEntryIsDeleted" IS DISTINCT FROM TRUE AND l."journalEntryLineIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "receptionBooking" b WHERE b."receptionBookingIsPaid" IS TRUE AND (SELECT COUNT(*) FROM
     "receiptVoucherAllocLine" a JOIN "receiptVoucher" v ON v."receiptVoucherId" = a."receiptVoucherId"
     WHERE a."$ALLOC_INVOICE" = b."receptionBookingSalesInvoiceId" AND v."receiptVoucherStatus" = 'Posted') <> 1),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" = 'Posted' AND NOT EXISTS (SELECT 1 FROM
     "receptionBooking" b WHERE b."receptionBookingSalesInvoiceId" = i."salesInvoiceId")),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" IS DISTINCT FROM 'Posted')
   + (SELECT COUNT(*) FROM "receiptVoucher" v WHERE v."receiptVoucherStatus" IS DISTINCT FROM 'Posted')
FROM RDB\$DATABASE;
SQL
)
read -r paid unbilled bad_entries difference bad_receipts unnamed unposted <<<"$CHECK"
echo "collected bookings: $paid; without a posted invoice: $unbilled; without exactly one posted receipt: $bad_receipts; posted invoices no booking names: $unnamed; documents not posted: $unposted; posted documents without exactly one entry: $bad_entries; debits less credits: $difference"
STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  COLLECT_TRACE="${COLLECT_TRACE:-}" "$BUILD/bin/reception_collect_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" \
  "$CASH" "$((FIRST + 2 * N))" 50 "$(date -d tomorrow +%Y-%m-%d)" 2>&1 |
  grep -E '^(steady|one |reception_collect_statements|  +[0-9])' || true)
echo "$STATEMENTS"
[ "$paid" = "$((2 * N))" ] && [ "$unbilled" = "0" ] && [ "$bad_entries" = "0" ] && [ "$bad_receipts" = "0" ] &&
  [ "$unnamed" = "0" ] && [ "$unposted" = "0" ] &&
  python3 -c "import sys; sys.exit(0 if abs(float('$difference')) < 1e-6 else 1)"
