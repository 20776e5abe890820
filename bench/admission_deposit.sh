#!/usr/bin/env bash
# Admission deposits over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), the masters a deposit collects through made through the API
# (a branch and currency, a credit method, a till's cash method, a patient
# on the receivable card); with the server stopped, isql writes the
# admissions of that patient, each with an open episode of its own. Each
# client of admission_deposit_client signs in once on a kept connection and
# takes deposits of 500 in cash with collection (POST
# /api/v1/admission-deposits: the deposit row, its posted "AdmissionDeposit"
# invoice and its posted receipt), N with 1 client and N with CLIENTS
# clients, each on admissions of its own. Between, in process
# (admission_deposit_statements): statements, schema DDL and ms per steady
# deposit. Afterwards every deposit must have exactly one posted invoice and
# one posted receipt with one live entry each, and the patient's card net 0.
#
#   bench/admission_deposit.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18197)
#   N         deposits per run (default 1000)
#   CLIENTS   clients of the concurrent run (default 8)
#   INPROC    deposits of the in-process measure (default 50)
#   ADMISSION_DEPOSIT_TIMES=1  one more in-process deposit, each statement
#             with its time
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18197}"
N="${N:-1000}"
CLIENTS="${CLIENTS:-8}"
INPROC="${INPROC:-50}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/admission_deposit_client"
# The in-process measure takes 2 admissions beside the ones it times.
TIMED=0
[ "${ADMISSION_DEPOSIT_TIMES:-}" = 1 ] && TIMED=1
ADMISSIONS=$((2 * N + INPROC + 2 + TIMED))

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server admission_deposit_client admission_deposit_statements

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
patient_masters
# The first reads make the admission, episode and deposit tables.
api GET /admissions >/dev/null
api GET /visit-episodes/1/charge-lines >/dev/null
api GET /admission-deposits >/dev/null
if [ -z "${BRANCH:-}" ] || [ -z "${PATIENT:-}" ] || [ -z "${CASH:-}" ]; then
  echo "set-up failed: branch ${BRANCH:-none}, patient ${PATIENT:-none}, cash ${CASH:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
RECEIVABLE=$(api GET "/accounts/$PATIENT" | json_get 'j["item"].get("accountCardId") or 0')
signed_in_server_stop
# The deposit is in the branch's default currency: the till takes it too.
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH;
UPDATE "bankAccount" SET "bankAccountCurrencyId" = $CURRENCY;
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE e INTEGER;
BEGIN
  WHILE (i <= $ADMISSIONS) DO
  BEGIN
    INSERT INTO "visitEpisode" ("visitEpisodePatientAccountId", "visitEpisodeStatus", "visitEpisodeOrigin",
      "visitEpisodeIsDeleted") VALUES ($PATIENT, 'Open', 'Admission', FALSE) RETURNING "visitEpisodeId" INTO :e;
    INSERT INTO "admission" ("admissionPatientAccountId", "admissionVisitEpisodeId", "admissionStatus",
      "admissionIsDeleted") VALUES ($PATIENT, :e, 'Admitted', FALSE);
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
FIRST=$(echo "SELECT MIN(\"admissionId\") FROM \"admission\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
start_signed_in
run() {  # clients first..last
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$N" "$1" "$2" "$CASH"
}
FAILED=0
echo "POST /api/v1/admission-deposits, 500 in cash with collection (posted invoice and receipt), embedded database, forced writes on, $(nproc) cores"
echo "1 client:                      $(run 1 "$FIRST..$((FIRST + N - 1))" || echo failed)"
echo "$CLIENTS clients, own admissions:  $(run "$CLIENTS" "$((FIRST + N))..$((FIRST + 2 * N - 1))" || echo failed)"
signed_in_server_stop

(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/admission_deposit_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$((FIRST + 2 * N))" \
  "$INPROC" "$CASH" 2>&1 | grep -v '^\[' | if [ "$TIMED" = 1 ]; then cat; else tail -3; fi) || FAILED=1

INVOICE_COL=$(short_name admissionDepositSalesInvoiceId)
RECEIPT_COL=$(short_name admissionDepositReceiptVoucherId)
CHECK=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 5 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "admissionDeposit" d WHERE d."admissionDepositIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "admissionDeposit" d WHERE d."admissionDepositIsDeleted" IS DISTINCT FROM TRUE AND (
     (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceId" = d."$INVOICE_COL" AND
        i."salesInvoiceStatus" = 'Posted' AND i."salesInvoiceSalesChannel" = 'AdmissionDeposit') <> 1 OR
     (SELECT COUNT(*) FROM "receiptVoucher" v WHERE v."receiptVoucherId" = d."$RECEIPT_COL" AND
        v."receiptVoucherStatus" = 'Posted') <> 1)),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" = 'Posted' AND (SELECT COUNT(*) FROM
     "journalEntry" j WHERE j."journalEntrySourceType" = 'salesInvoice' AND j."journalEntrySourceId" = i."salesInvoiceId"
       AND j."journalEntryIsDeleted" IS DISTINCT FROM TRUE) <> 1),
  (SELECT COUNT(*) FROM "receiptVoucher" v WHERE v."receiptVoucherStatus" = 'Posted' AND (SELECT COUNT(*) FROM
     "journalEntry" j WHERE j."journalEntrySourceType" = 'receiptVoucher' AND j."journalEntrySourceId" = v."receiptVoucherId"
       AND j."journalEntryIsDeleted" IS DISTINCT FROM TRUE) <> 1),
  (SELECT COALESCE(SUM(l."journalEntryLineDebit"), 0) - COALESCE(SUM(l."journalEntryLineCredit"), 0)
     FROM "journalEntryLine" l JOIN "journalEntry" j ON j."journalEntryId" = l."journalEntryId"
     WHERE j."journalEntryIsDeleted" IS DISTINCT FROM TRUE AND l."journalEntryLineAccountCardId" = $RECEIVABLE)
FROM RDB\$DATABASE;
SQL
)
read -r deposits undocumented bad_invoices bad_receipts card <<<"$CHECK"
EXPECTED=$((2 * N + INPROC + 2 + TIMED))
echo "deposits: $deposits (of $EXPECTED); without one posted invoice and one posted receipt: $undocumented; posted invoices without one entry: $bad_invoices; posted receipts without one entry: $bad_receipts; the patient's card nets: $card"
[ "$FAILED" = "0" ] && [ "$deposits" = "$EXPECTED" ] && [ "$undocumented" = "0" ] && [ "$bad_invoices" = "0" ] &&
  [ "$bad_receipts" = "0" ] && [ "$RECEIVABLE" != "0" ] &&
  python3 -c "import sys; sys.exit(0 if abs(float('$card')) < 1e-6 else 1)"
