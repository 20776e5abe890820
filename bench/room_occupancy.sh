#!/usr/bin/env bash
# The room occupancy board the ward and the desk poll: GET
# /api/v1/room-occupancy on the real server binary on a fresh installation
# (bench/signed_in_server.sh). The first request makes the clinic's tables;
# the server then stops (the embedded database opens exclusively) and isql
# writes ROOMS rooms in BUILDINGS buildings, three beds a room, ADMITTED
# Admitted admissions and STAYS open reception stays. wrk polls the board at
# 1 and at CONNECTIONS connections; once the server has stopped again,
# route_statements counts in process the statements of a steady request
# beside those of GET /api/v1/auth/me (the protected road's own share).
#
#   bench/room_occupancy.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18193)
#   ROOMS        rooms (default 500), BUILDINGS (default 10)
#   ADMITTED     Admitted admissions (default 800), STAYS open stays (default 200)
#   DURATION     wrk duration (default 10s)
#   CONNECTIONS  polling screens of the second run (default 32)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18193}"
ROOMS="${ROOMS:-500}"
BUILDINGS="${BUILDINGS:-10}"
ADMITTED="${ADMITTED:-800}"
STAYS="${STAYS:-200}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-4}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"

start_signed_in
if ! api GET /room-occupancy >/dev/null; then
  echo "GET /api/v1/room-occupancy failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

BOOKING_PATIENT=$(short_name receptionBookingPatientAccountId)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE r INTEGER;
DECLARE p INTEGER;
DECLARE d INTEGER;
BEGIN
  INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Dr Bench', 0) RETURNING "accountId" INTO :d;
  WHILE (i <= $BUILDINGS) DO
  BEGIN
    INSERT INTO "building" ("buildingTxt") VALUES ('Building ' || LPAD(:i, 2, '0'));
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $ROOMS) DO
  BEGIN
    INSERT INTO "room" ("roomNumber", "roomTxt", "roomBuildingId", "roomDailyPrice", "roomStatus", "roomIsActive")
      VALUES ('R' || LPAD(:i, 4, '0'), 'Room ' || :i,
              (SELECT MIN("buildingId") FROM "building") + MOD(:i, $BUILDINGS), 100, 'فارغة', TRUE)
      RETURNING "roomId" INTO :r;
    INSERT INTO "bed" ("bedRoomId", "bedCode", "bedStatus", "bedIsDeleted") VALUES (:r, 'B' || :i || '-1', 'فارغة', FALSE);
    INSERT INTO "bed" ("bedRoomId", "bedCode", "bedStatus", "bedIsDeleted") VALUES (:r, 'B' || :i || '-2', 'فارغة', FALSE);
    INSERT INTO "bed" ("bedRoomId", "bedCode", "bedStatus", "bedIsDeleted") VALUES (:r, 'B' || :i || '-3', 'فارغة', FALSE);
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $ADMITTED) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Inpatient ' || :i, 6) RETURNING "accountId" INTO :p;
    INSERT INTO "admission" ("admissionPatientAccountId", "admissionRoomId", "admissionBedId", "admissionStatus",
      "admissionAdmitAt", "admissionIsDeleted")
      VALUES (:p, (SELECT MIN("roomId") FROM "room") + MOD(:i, $ROOMS),
              (SELECT MIN("bedId") FROM "bed") + MOD(:i * 3, $ROOMS * 3), 'Admitted', CURRENT_TIMESTAMP, FALSE);
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $STAYS) DO
  BEGIN
    INSERT INTO "account" ("accountTxt", "accountType") VALUES ('Guest ' || :i, 6) RETURNING "accountId" INTO :p;
    INSERT INTO "receptionBooking" ("$BOOKING_PATIENT", "receptionBookingDoctorAccountId",
      "receptionBookingDepartmentId", "receptionBookingServiceId", "receptionBookingAppointmentAt", "receptionBookingStatus", "receptionBookingIsDeleted",
      "receptionBookingStayEnabled", "receptionBookingStayRoomId", "receptionBookingDateTime")
      VALUES (:p, :d, 0, 0, CURRENT_TIMESTAMP, 'Booked', FALSE, TRUE,
              (SELECT MIN("roomId") FROM "room") + MOD(:i * 7, $ROOMS), CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
SHOWN=$(api GET /room-occupancy | json_get 'len(j["items"])')
if [ "$SHOWN" != "$ROOMS" ]; then
  echo "the board shows ${SHOWN:-nothing} rooms, not $ROOMS" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
SUMMARY=""
for CONNECTIONS in 1 "${CONNECTIONS:-32}"; do
  signed_in_wrk "$BASE/room-occupancy"
  SUMMARY+="GET /api/v1/room-occupancy, $ROOMS rooms in $BUILDINGS buildings, $((ROOMS * 3)) beds, $ADMITTED admitted,"
  SUMMARY+=" $STAYS open stays, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p50 ${P50}, p99 ${P99}"
  SUMMARY+="${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"$'\n'
done
signed_in_server_stop
signed_in_statements /api/v1/room-occupancy
SUMMARY+="  $STATEMENTS"$'\n'

echo
printf '%s' "$SUMMARY"
