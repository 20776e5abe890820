#!/usr/bin/env bash
# Visit episode invoices over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), the masters an episode invoice bills through made through the
# API (a branch and currency, a credit method, a patient on the receivable
# card); with the server stopped, isql writes the open episodes of that
# patient, each of 10 approved charge lines: 5 "Service" lines of a service
# at 100 and 5 "ManualCharge" supplies at 10 (550 an invoice). Each client
# of episode_invoice_client signs in once on a kept connection and issues
# invoices (POST /api/v1/visit-episodes/:id/issue-invoice), each a credit
# invoice of 10 lines written, its charges marked and posted: N with 1
# client and N with CLIENTS clients, each on episodes of its own, then N
# turns of CLIENTS clients all on one episode at a time (one bills it, the
# others find it taken). Afterwards every episode must have exactly one
# posted invoice and no approved line, no draft be left, every posted
# invoice have one live entry and the journal balance. Between, in process
# (episode_invoice_statements): statements, schema DDL and ms per steady
# issue.
#
#   bench/episode_invoice.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18195)
#   N         issues per run (default 2000)
#   CLIENTS   clients of the concurrent runs (default 8)
#   INPROC    issues of the in-process measure (default 50)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18195}"
N="${N:-2000}"
CLIENTS="${CLIENTS:-8}"
INPROC="${INPROC:-50}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/episode_invoice_client"
SAME=$(((N + CLIENTS - 1) / CLIENTS))
# The in-process measure takes 3 episodes beside the ones it times.
EPISODES=$((2 * N + SAME + INPROC + 3))

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server episode_invoice_client episode_invoice_statements

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
patient_masters
# The first read makes the episode and charge line tables.
api GET /visit-episodes/1/charge-lines >/dev/null
if [ -z "${BRANCH:-}" ] || [ -z "${PATIENT:-}" ]; then
  echo "set-up failed: branch ${BRANCH:-none}, patient ${PATIENT:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH;
INSERT INTO "service" ("serviceCode", "serviceTxt", "serviceDirectSalePrice") VALUES ('BENCH', 'Bench visit', 100);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE k INTEGER;
  DECLARE s INTEGER;
  DECLARE e INTEGER;
BEGIN
  SELECT MAX("serviceId") FROM "service" INTO :s;
  WHILE (i <= $EPISODES) DO
  BEGIN
    INSERT INTO "visitEpisode" ("visitEpisodePatientAccountId", "visitEpisodeStatus", "visitEpisodeIsDeleted")
      VALUES ($PATIENT, 'Open', FALSE) RETURNING "visitEpisodeId" INTO :e;
    k = 1;
    WHILE (k <= 5) DO
    BEGIN
      INSERT INTO "visitChargeLine" ("visitChargeLineEpisodeId", "visitChargeLineSourceKind",
        "visitChargeLineLineKind", "visitChargeLineRefId", "visitChargeLineQty", "visitChargeLineUnitPrice",
        "visitChargeLineAmount", "visitChargeLineStatus", "visitChargeLineNotes", "visitChargeLineIsDeleted")
        VALUES (:e, 'ReceptionBooking', 'Service', :s, 1, 100, 100, 'Approved', 'Bench visit', FALSE);
      INSERT INTO "visitChargeLine" ("visitChargeLineEpisodeId", "visitChargeLineSourceKind",
        "visitChargeLineLineKind", "visitChargeLineQty", "visitChargeLineUnitPrice", "visitChargeLineAmount",
        "visitChargeLineStatus", "visitChargeLineNotes", "visitChargeLineIsDeleted")
        VALUES (:e, 'ManualSupply', 'ManualCharge', 1, 10, 10, 'Approved', 'Bench supply ' || :k, FALSE);
      k = k + 1;
    END
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
FIRST=$(echo "SELECT MIN(\"visitEpisodeId\") FROM \"visitEpisode\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
start_signed_in
run() {  # clients first..last own|same
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$N" "$1" "$2" "$3"
}
FAILED=0
echo "POST /api/v1/visit-episodes/:id/issue-invoice, 10 approved lines (5 Service, 5 ManualCharge), embedded database, forced writes on, $(nproc) cores"
echo "1 client:                    $(run 1 "$FIRST..$((FIRST + N - 1))" own || echo failed)"
echo "$CLIENTS clients, own episodes:  $(run "$CLIENTS" "$((FIRST + N))..$((FIRST + 2 * N - 1))" own || echo failed)"
echo "$CLIENTS clients, one episode:   $(run "$CLIENTS" "$((FIRST + 2 * N))..$((FIRST + 2 * N + SAME - 1))" same || echo failed)"
signed_in_server_stop

(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/episode_invoice_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$((FIRST + 2 * N + SAME))" \
  "$INPROC" 2>&1 | grep -v '^\[' | tail -3) || FAILED=1

CHECK=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 6 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "visitEpisode"),
  (SELECT COUNT(*) FROM "visitEpisode" e WHERE (SELECT COUNT(*) FROM "salesInvoice" i WHERE
     i."salesInvoiceSalesChannel" = 'VisitEpisode' AND i."salesInvoiceStatus" = 'Posted' AND
     i."salesInvoiceNotes" = 'Visit episode #' || e."visitEpisodeId") <> 1),
  (SELECT COUNT(*) FROM "visitChargeLine" l WHERE l."visitChargeLineStatus" = 'Approved'),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" IS DISTINCT FROM 'Posted'),
  (SELECT COUNT(*) FROM "salesInvoice" i WHERE i."salesInvoiceStatus" = 'Posted' AND (SELECT COUNT(*) FROM
     "journalEntry" j WHERE j."journalEntrySourceType" = 'salesInvoice' AND j."journalEntrySourceId" = i."salesInvoiceId"
       AND j."journalEntryIsDeleted" IS DISTINCT FROM TRUE) <> 1),
  (SELECT COALESCE(SUM(l."journalEntryLineDebit"), 0) - COALESCE(SUM(l."journalEntryLineCredit"), 0)
     FROM "journalEntryLine" l JOIN "journalEntry" j ON j."journalEntryId" = l."journalEntryId"
     WHERE j."journalEntryIsDeleted" IS DISTINCT FROM TRUE AND l."journalEntryLineIsDeleted" IS DISTINCT FROM TRUE)
FROM RDB\$DATABASE;
SQL
)
read -r episodes unbilled approved drafts bad_entries difference <<<"$CHECK"
echo "episodes: $episodes; without exactly one posted invoice: $unbilled; approved lines left: $approved; invoices not posted: $drafts; posted invoices without exactly one entry: $bad_entries; debits less credits: $difference"
[ "$FAILED" = "0" ] && [ "$episodes" = "$EPISODES" ] && [ "$unbilled" = "0" ] && [ "$approved" = "0" ] &&
  [ "$drafts" = "0" ] && [ "$bad_entries" = "0" ] &&
  python3 -c "import sys; sys.exit(0 if abs(float('$difference')) < 1e-6 else 1)"
