#!/usr/bin/env bash
# The reception desk's day list and the waiting room's board over a busy
# day: 3,000 bookings of today in 12 departments (600 of them Waiting, with
# queue numbers), two lines each, 400 patients, written with isql while the
# server is stopped, against the real server binary on a fresh installation
# (bench/signed_in_server.sh). A first day list through the API makes the
# booking tables. wrk at 1 and 64 connections reports requests/s, p50 and
# p99 of GET /api/v1/reception-bookings/turns and
# /api/v1/reception-bookings?date=<today>&departmentId=<first>; once the
# server has stopped again, bench/route_statements counts the statements one
# request runs (and the DDL among them) and bench/reception_day_list times
# 50 in process (median).
#
#   bench/reception_turns.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18131)
#   DURATION    wrk duration per run (default 10s)
#   BOOKINGS    bookings of today (default 3000; a fifth of them Waiting)
#   DAY_LIST_TRACE=1  the in-process tool prints the statements of one request
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18131}"
DURATION="${DURATION:-10s}"
BOOKINGS="${BOOKINGS:-3000}"
DEPARTMENTS=12
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
for path in departments services reception-bookings; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$path"; then
    echo "GET /api/v1/$path failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

TODAY=$(date +%F)
# Names over 31 bytes, as the server's layer writes them.
RECEPTIONBOOKINGLINEDOCTORACCOUNTID=$(short_name receptionBookingLineDoctorAccountId)
RECEPTIONBOOKINGLINEPHASESCOMPLETE=$(short_name receptionBookingLinePhasesComplete)
RECEPTIONBOOKINGPATIENTACCOUNTID=$(short_name receptionBookingPatientAccountId)
RECEPTIONBOOKINGLINEDEPARTMENTID=$(short_name receptionBookingLineDepartmentId)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE d INTEGER;
  DECLARE first_dept INTEGER;
  DECLARE first_patient INTEGER;
  DECLARE doctor INTEGER;
  DECLARE svc INTEGER;
  DECLARE b INTEGER;
  DECLARE dep INTEGER;
  DECLARE st VARCHAR(20);
  DECLARE q INTEGER;
BEGIN
  d = 1;
  WHILE (d <= $DEPARTMENTS) DO
  BEGIN
    INSERT INTO "department" ("departmentTxt", "departmentCode", "departmentIsDeleted")
      VALUES ('Department ' || :d, 'D' || :d, FALSE) RETURNING "departmentId" INTO :dep;
    IF (d = 1) THEN first_dept = dep;
    d = d + 1;
  END
  INSERT INTO "account" ("accountTxt", "accountType", "accountIsDeleted") VALUES ('Dr Bench', 0, FALSE)
    RETURNING "accountId" INTO :doctor;
  d = 1;
  WHILE (d <= 400) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountCode", "accountPhone1", "accountType", "accountIsDeleted")
      VALUES ('Patient ' || :d || ' Bench Family', 'P-' || :d, '0100' || LPAD(:d, 7, '0'), 6, FALSE)
      RETURNING "accountId" INTO :b;
    IF (d = 1) THEN first_patient = b;
    d = d + 1;
  END
  INSERT INTO "service" ("serviceCode", "serviceTxt", "serviceDirectSalePrice", "serviceIsDeleted")
    VALUES ('CONS', 'Consultation', 100, FALSE) RETURNING "serviceId" INTO :svc;
  WHILE (i <= $BOOKINGS) DO
  BEGIN
    dep = first_dept + MOD(i, $DEPARTMENTS);
    IF (MOD(i, 5) = 0) THEN BEGIN st = 'Waiting'; q = i / 5; END
    ELSE IF (MOD(i, 5) = 1) THEN BEGIN st = 'Done'; q = 0; END
    ELSE BEGIN st = 'Booked'; q = 0; END
    INSERT INTO "receptionBooking" ("$RECEPTIONBOOKINGPATIENTACCOUNTID", "receptionBookingDepartmentId",
      "receptionBookingDoctorAccountId", "receptionBookingServiceId", "receptionBookingAppointmentAt",
      "receptionBookingStatus", "receptionBookingQueueNo", "receptionBookingServiceAmount",
      "receptionBookingIsDeleted", "receptionBookingUserId", "receptionBookingDateTime")
      VALUES (:first_patient + MOD(:i, 400), :dep, :doctor, :svc,
        DATEADD(MINUTE, MOD(:i, 720), CAST('$TODAY 07:00:00' AS TIMESTAMP)), :st, :q, 100, FALSE, 1,
        CURRENT_TIMESTAMP)
      RETURNING "receptionBookingId" INTO :b;
    INSERT INTO "receptionBookingLine" ("receptionBookingLineBookingId", "receptionBookingLineServiceId",
      "$RECEPTIONBOOKINGLINEDEPARTMENTID", "$RECEPTIONBOOKINGLINEDOCTORACCOUNTID", "receptionBookingLineAmount",
      "receptionBookingLineIsPrimary", "receptionBookingLineSortOrder", "receptionBookingLineQueueNo",
      "receptionBookingLineIsDeleted", "$RECEPTIONBOOKINGLINEPHASESCOMPLETE")
      VALUES (:b, :svc, :dep, :doctor, 60, TRUE, 1, :q, FALSE, TRUE);
    INSERT INTO "receptionBookingLine" ("receptionBookingLineBookingId", "receptionBookingLineServiceId",
      "$RECEPTIONBOOKINGLINEDEPARTMENTID", "$RECEPTIONBOOKINGLINEDOCTORACCOUNTID", "receptionBookingLineAmount",
      "receptionBookingLineIsPrimary", "receptionBookingLineSortOrder", "receptionBookingLineQueueNo",
      "receptionBookingLineIsDeleted", "$RECEPTIONBOOKINGLINEPHASESCOMPLETE")
      VALUES (:b, :svc, :first_dept + MOD(:i + 1, $DEPARTMENTS), :doctor, 40, FALSE, 2, 0, FALSE, TRUE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
FIRST_DEPT=$(echo "SELECT MIN(\"departmentId\") FROM \"department\" WHERE \"departmentCode\" = 'D1';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | tr -s ' \n' ' ' | grep -o '[0-9]\+' | tail -1)

signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
TURNS="/api/v1/reception-bookings/turns?date=$TODAY"
DAY="/api/v1/reception-bookings?date=$TODAY&departmentId=$FIRST_DEPT"
# Each item stands in the list and in its group.
ITEMS=$(curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$TURNS" | grep -o '"patientDisplayName"' | wc -l)
echo "board items: $((ITEMS / 2))"
RESULTS=()
for target in "$TURNS" "$DAY"; do
  for CONNECTIONS in 1 64; do
    THREADS=$((CONNECTIONS < 4 ? CONNECTIONS : 4))
    signed_in_wrk "http://127.0.0.1:$PORT$target" >/dev/null
    RESULTS+=("GET $target at $CONNECTIONS connections: $RPS requests/s, p50 $P50, p99 $P99${NON2XX:+, non-2xx $NON2XX}")
  done
done
signed_in_server_stop

STATEMENTS_OUT=()
for target in "$TURNS" "$DAY"; do
  STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 5 "$target" 2>&1 | tail -1)
  STATEMENTS_OUT+=("GET $target: $STATEMENTS")
  # The time in process (a build without the tool is skipped); IN_PROCESS_WRAP
  # runs it under a profiler ("perf record -g -o FILE").
  [ -x "$BUILD/bin/reception_day_list" ] || continue
  STATEMENTS_OUT+=("$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    ${IN_PROCESS_WRAP:-} "$BUILD/bin/reception_day_list" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 50 "$target" 2>&1 |
    tail -1)")
done

echo "bookings: $BOOKINGS today in $DEPARTMENTS departments, two lines each, $((BOOKINGS / 5)) Waiting"
printf '%s\n' "${RESULTS[@]}" "${STATEMENTS_OUT[@]}"
