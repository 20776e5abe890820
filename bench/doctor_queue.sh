#!/usr/bin/env bash
# The doctor's queue and the day's completed exams over a busy day: 3,000
# bookings of today for 40 doctors in 12 departments (one in five Waiting,
# one in ten InExam, one in five Done with its exam of today, the rest
# Booked), one line each, 400 patients, beside 5,000 older exams (Done, of
# the last 100 days, 200 of them paused), written with isql while the server
# is stopped, against the real server binary on a fresh installation
# (bench/signed_in_server.sh). A first queue read through the API makes the
# exam tables. wrk at 1 and 32 connections reports requests/s, p50 and p99 of
# GET /api/v1/clinical-exams/doctor-queue?date=<today>&doctorId=<first> and
# /api/v1/clinical-exams/completed?date=<today>; once the server has stopped
# again, bench/route_statements counts the statements one request runs (and
# the DDL among them).
#
#   bench/doctor_queue.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18197)
#   DURATION    wrk duration per run (default 10s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18197}"
DURATION="${DURATION:-10s}"
BOOKINGS=3000
DOCTORS=40
DEPARTMENTS=12
OLDER=5000
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
for path in departments services reception-bookings clinical-exams/doctor-queue; do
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
  DECLARE first_doctor INTEGER;
  DECLARE doctor INTEGER;
  DECLARE svc INTEGER;
  DECLARE b INTEGER;
  DECLARE dep INTEGER;
  DECLARE st VARCHAR(20);
  DECLARE q INTEGER;
  DECLARE at TIMESTAMP;
BEGIN
  d = 1;
  WHILE (d <= $DEPARTMENTS) DO
  BEGIN
    INSERT INTO "department" ("departmentTxt", "departmentCode", "departmentQueueLetter", "departmentIsDeleted")
      VALUES ('Department ' || :d, 'D' || :d, ASCII_CHAR(64 + :d), FALSE) RETURNING "departmentId" INTO :dep;
    IF (d = 1) THEN first_dept = dep;
    d = d + 1;
  END
  d = 1;
  WHILE (d <= $DOCTORS) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType", "accountIsDeleted") VALUES ('Dr Bench ' || :d, 0, FALSE)
      RETURNING "accountId" INTO :doctor;
    IF (d = 1) THEN first_doctor = doctor;
    d = d + 1;
  END
  d = 1;
  WHILE (d <= 400) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountCode", "accountType", "accountIsDeleted")
      VALUES ('Patient ' || :d || ' Bench Family', 'P-' || :d, 6, FALSE) RETURNING "accountId" INTO :b;
    IF (d = 1) THEN first_patient = b;
    d = d + 1;
  END
  INSERT INTO "service" ("serviceCode", "serviceTxt", "serviceDirectSalePrice", "serviceIsDeleted")
    VALUES ('CONS', 'Consultation', 100, FALSE) RETURNING "serviceId" INTO :svc;
  WHILE (i <= $BOOKINGS) DO
  BEGIN
    dep = first_dept + MOD(i, $DEPARTMENTS);
    doctor = first_doctor + MOD(i, $DOCTORS);
    at = DATEADD(MINUTE, MOD(:i, 720), CAST('$TODAY 07:00:00' AS TIMESTAMP));
    IF (MOD(i, 10) IN (0, 5)) THEN BEGIN st = 'Waiting'; q = i / 5; END
    ELSE IF (MOD(i, 10) = 1) THEN BEGIN st = 'InExam'; q = i / 5 + 1; END
    ELSE IF (MOD(i, 10) IN (2, 7)) THEN BEGIN st = 'Done'; q = 0; END
    ELSE BEGIN st = 'Booked'; q = 0; END
    INSERT INTO "receptionBooking" ("$RECEPTIONBOOKINGPATIENTACCOUNTID", "receptionBookingDepartmentId",
      "receptionBookingDoctorAccountId", "receptionBookingServiceId", "receptionBookingAppointmentAt",
      "receptionBookingStatus", "receptionBookingQueueNo", "receptionBookingServiceAmount",
      "receptionBookingIsDeleted", "receptionBookingUserId", "receptionBookingDateTime")
      VALUES (:first_patient + MOD(:i, 400), :dep, :doctor, :svc, :at, :st, :q, 100, FALSE, 1, CURRENT_TIMESTAMP)
      RETURNING "receptionBookingId" INTO :b;
    INSERT INTO "receptionBookingLine" ("receptionBookingLineBookingId", "receptionBookingLineServiceId",
      "$RECEPTIONBOOKINGLINEDEPARTMENTID", "$RECEPTIONBOOKINGLINEDOCTORACCOUNTID", "receptionBookingLineAmount",
      "receptionBookingLineIsPrimary", "receptionBookingLineSortOrder", "receptionBookingLineQueueNo",
      "receptionBookingLineIsDeleted", "$RECEPTIONBOOKINGLINEPHASESCOMPLETE")
      VALUES (:b, :svc, :dep, :doctor, 100, TRUE, 1, :q, FALSE, TRUE);
    IF (st IN ('Done', 'InExam')) THEN
      INSERT INTO "clinicalExam" ("clinicalExamReceptionBookingId", "clinicalExamPatientAccountId",
        "clinicalExamDoctorAccountId", "clinicalExamStatus", "clinicalExamDiagnosisTxt", "clinicalExamIsDeleted",
        "clinicalExamUserId", "clinicalExamDateTime")
        VALUES (:b, :first_patient + MOD(:i, 400), :doctor, IIF(:st = 'Done', 'Done', 'InProgress'), 'Diagnosis ' || :i,
          FALSE, 1, DATEADD(MINUTE, 20, :at));
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $OLDER) DO
  BEGIN
    doctor = first_doctor + MOD(i, $DOCTORS);
    at = DATEADD(MINUTE, MOD(:i, 600), DATEADD(DAY, -1 - MOD(:i, 100), CAST('$TODAY 08:00:00' AS TIMESTAMP)));
    st = IIF(MOD(i, 25) = 0, 'ExamPaused', 'Done');
    INSERT INTO "receptionBooking" ("$RECEPTIONBOOKINGPATIENTACCOUNTID", "receptionBookingDepartmentId",
      "receptionBookingDoctorAccountId", "receptionBookingServiceId", "receptionBookingAppointmentAt",
      "receptionBookingStatus", "receptionBookingQueueNo", "receptionBookingServiceAmount",
      "receptionBookingIsDeleted", "receptionBookingUserId", "receptionBookingDateTime")
      VALUES (:first_patient + MOD(:i, 400), :first_dept + MOD(:i, $DEPARTMENTS), :doctor, :svc, :at, :st, 0, 100,
        FALSE, 1, CURRENT_TIMESTAMP)
      RETURNING "receptionBookingId" INTO :b;
    INSERT INTO "clinicalExam" ("clinicalExamReceptionBookingId", "clinicalExamPatientAccountId",
      "clinicalExamDoctorAccountId", "clinicalExamStatus", "clinicalExamDiagnosisTxt", "clinicalExamIsDeleted",
      "clinicalExamUserId", "clinicalExamDateTime")
      VALUES (:b, :first_patient + MOD(:i, 400), :doctor, :st, 'Older ' || :i, FALSE, 1, DATEADD(MINUTE, 20, :at));
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
DOCTOR=$(echo "SELECT MIN(\"accountId\") FROM \"account\" WHERE \"accountTxt\" = 'Dr Bench 1';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | tr -s ' \n' ' ' | grep -o '[0-9]\+' | tail -1)

signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
QUEUE="/api/v1/clinical-exams/doctor-queue?date=$TODAY&doctorId=$DOCTOR"
COMPLETED="/api/v1/clinical-exams/completed?date=$TODAY"
WAITING=$(curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$QUEUE" | python3 -c \
  'import json,sys; j=json.load(sys.stdin); print(len(j["waiting"]), len(j["paused"]))')
DONE=$(curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$COMPLETED" | python3 -c \
  'import json,sys; print(len(json.load(sys.stdin)["items"]))')
echo "doctor $DOCTOR: waiting and paused $WAITING; completed today (every doctor): $DONE"
RESULTS=()
for target in "$QUEUE" "$COMPLETED"; do
  for CONNECTIONS in 1 32; do
    THREADS=$((CONNECTIONS < 4 ? CONNECTIONS : 4))
    signed_in_wrk "http://127.0.0.1:$PORT$target" >/dev/null
    RESULTS+=("GET $target at $CONNECTIONS connections: $RPS requests/s, p50 $P50, p99 $P99${NON2XX:+, non-2xx $NON2XX}")
  done
done
signed_in_server_stop

STATEMENTS_OUT=()
for target in "$QUEUE" "$COMPLETED"; do
  STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 5 "$target" 2>&1 | tail -1)
  STATEMENTS_OUT+=("GET $target: $STATEMENTS")
done

echo "bookings: $BOOKINGS today for $DOCTORS doctors in $DEPARTMENTS departments, beside $OLDER older exams"
printf '%s\n' "${RESULTS[@]}" "${STATEMENTS_OUT[@]}"
