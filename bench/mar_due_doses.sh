#!/usr/bin/env bash
# The ward's due doses and the doctor revenue report on the real server
# binary on a fresh installation (bench/signed_in_server.sh). The first
# requests make the tables; with the server stopped isql writes PATIENTS
# admitted patients, each with an episode, one pharmacy order of 5
# dispensed lines (every 6 h), 2 active plans (every 8 h) and 10 doses (one
# per line and plan, then five more on the lines), and LINES approved charge
# lines over those episodes (a tenth of them surgical team shares). wrk runs
# GET /api/v1/reports/dashboard-summary (whose hospital section counts every
# admitted patient's due doses), GET /api/v1/mar-due-doses for one patient
# and GET /api/v1/hospital-reports/doctor-revenue over the month; then,
# with the server stopped, dashboard_statements counts the statements and
# schema DDL of a steady request of each.
#
#   bench/mar_due_doses.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18197)
#   PATIENTS  admitted patients (default 200)
#   LINES     approved charge lines (default 100000)
#   DURATION  each wrk run (default 15s), CLIENTS connections (default 8)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18197}"
PATIENTS="${PATIENTS:-200}"
LINES="${LINES:-100000}"
DURATION="${DURATION:-15s}"
CLIENTS="${CLIENTS:-8}"
THREADS="${THREADS:-4}"
CONNECTIONS="$CLIENTS"
WRK_TIMEOUT="${WRK_TIMEOUT:-30s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server dashboard_statements

signed_in_install "$TMP"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
api PUT /install/system-activity '{"systemActivity":"hospital"}' >/dev/null
for path in /room-occupancy /visit-episodes/1/charge-lines "/mar-due-doses?admissionId=1" /mar-medication-plans \
  /mar-administrations /hospital-reports/doctor-revenue; do
  api GET "$path" >/dev/null || { echo "GET $path failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
done
signed_in_server_stop

ADM_LINE=$(short_name marAdministrationPharmacyOrderLineId)
ADM_PLAN=$(short_name marAdministrationMedicationPlanId)
PLAN_LINE=$(short_name marMedicationPlanPharmacyOrderLineId)
started=$(date +%s)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE k INTEGER;
  DECLARE p INTEGER;
  DECLARE doc INTEGER;
  DECLARE e INTEGER;
  DECLARE a INTEGER;
  DECLARE o INTEGER;
  DECLARE l INTEGER;
  DECLARE pl INTEGER;
BEGIN
  INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Bench doctor', 5) RETURNING "accountId" INTO :doc;
  WHILE (i < $PATIENTS) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Bench patient ' || :i, 6) RETURNING "accountId" INTO :p;
    INSERT INTO "visitEpisode" ("visitEpisodePatientAccountId", "visitEpisodeStatus", "visitEpisodeIsDeleted")
      VALUES (:p, 'Open', FALSE) RETURNING "visitEpisodeId" INTO :e;
    INSERT INTO "admission" ("admissionVisitEpisodeId", "admissionPatientAccountId", "admissionRoomId",
      "admissionAttendingDoctorId", "admissionAdmitAt", "admissionStatus", "admissionIsDeleted")
      VALUES (:e, :p, 0, :doc, CURRENT_TIMESTAMP - 2, 'Admitted', FALSE) RETURNING "admissionId" INTO :a;
    INSERT INTO "pharmacyOrder" ("pharmacyOrderEpisodeId", "pharmacyOrderStatus", "pharmacyOrderIsDeleted")
      VALUES (:e, 'Dispensed', FALSE) RETURNING "pharmacyOrderId" INTO :o;
    k = 0;
    WHILE (k < 5) DO
    BEGIN
      INSERT INTO "pharmacyOrderLine" ("pharmacyOrderLineOrderId", "pharmacyOrderLineItemTxt", "pharmacyOrderLineDoseTxt",
        "pharmacyOrderLineFreqHours", "pharmacyOrderLineDispensedQty", "pharmacyOrderLineIsDeleted")
        VALUES (:o, 'Drug ' || :k, '1 tab', 6, 10, FALSE) RETURNING "pharmacyOrderLineId" INTO :l;
      INSERT INTO "marAdministration" ("marAdministrationAdmissionId", "marAdministrationItemTxt", "marAdministrationGivenAt",
        "marAdministrationStatus", "$ADM_LINE", "marAdministrationIsDeleted")
        VALUES (:a, 'Drug ' || :k, CURRENT_TIMESTAMP - 0.5, 'Given', :l, FALSE);
      IF (k < 3) THEN
        INSERT INTO "marAdministration" ("marAdministrationAdmissionId", "marAdministrationItemTxt",
          "marAdministrationGivenAt", "marAdministrationStatus", "$ADM_LINE", "marAdministrationIsDeleted")
          VALUES (:a, 'Drug ' || :k, CURRENT_TIMESTAMP - 0.1, 'Given', :l, FALSE);
      k = k + 1;
    END
    k = 0;
    WHILE (k < 2) DO
    BEGIN
      INSERT INTO "marMedicationPlan" ("marMedicationPlanAdmissionId", "marMedicationPlanEpisodeId",
        "marMedicationPlanItemId", "marMedicationPlanItemTxt", "marMedicationPlanFreqHours", "marMedicationPlanStatus",
        "$PLAN_LINE", "marMedicationPlanIsDeleted") VALUES (:a, :e, 900 + :k, 'Plan ' || :k, 8, 'Active', NULL, FALSE)
        RETURNING "marMedicationPlanId" INTO :pl;
      INSERT INTO "marAdministration" ("marAdministrationAdmissionId", "marAdministrationItemId",
        "marAdministrationItemTxt", "marAdministrationGivenAt", "marAdministrationStatus", "$ADM_PLAN",
        "marAdministrationIsDeleted") VALUES (:a, 900 + :k, 'Plan ' || :k, CURRENT_TIMESTAMP - 0.1, 'Given', :pl, FALSE);
      k = k + 1;
    END
    i = i + 1;
  END
  i = 0;
  SELECT MIN("visitEpisodeId") FROM "visitEpisode" INTO :e;
  WHILE (i < $LINES) DO
  BEGIN
    INSERT INTO "visitChargeLine" ("visitChargeLineEpisodeId", "visitChargeLineSourceKind", "visitChargeLineRefId",
      "visitChargeLineLineKind", "visitChargeLineQty", "visitChargeLineUnitPrice", "visitChargeLineAmount",
      "visitChargeLineStatus", "visitChargeLineIsDeleted", "visitChargeLineDateTime")
      VALUES (:e + MOD(:i, $PATIENTS), IIF(MOD(:i, 10) = 0, 'SurgicalCaseTeam', 'Manual'), :doc, 'ManualCharge', 1,
        10.25, 10.25, 'Approved', FALSE, CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
echo "fill: $PATIENTS admitted patients (5 dispensed lines, 2 plans, 10 doses each), $LINES approved charge lines," \
  "written in $(( $(date +%s) - started )) s"

start_signed_in
FIRST=$(api GET "/admissions?pageSize=1" | json_get 'j["items"][0]["id"]')
api GET /reports/dashboard-summary | json_get '"dashboard: marDueDosesCount " + str(j["summary"]["hospital"]["marDueDosesCount"])'
api GET "/mar-due-doses?admissionId=$FIRST" | json_get '"one patient: " + str(len(j["items"])) + " due"'
api GET /hospital-reports/doctor-revenue | json_get '"doctor revenue: grand total " + str(j["grandTotal"])'
for target in /reports/dashboard-summary "/mar-due-doses?admissionId=$FIRST" /hospital-reports/doctor-revenue; do
  WRK_SCRIPT="" signed_in_wrk "$BASE$target" >/dev/null
  echo "GET $target, $CLIENTS connections: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
done
signed_in_server_stop

(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/dashboard_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 20 /api/v1/reports/dashboard-summary \
  "/api/v1/mar-due-doses?admissionId=$FIRST" /api/v1/hospital-reports/doctor-revenue 2>&1 | grep -v '^\[')
