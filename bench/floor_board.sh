#!/usr/bin/env bash
# The waiters' floor board polled by many screens: GET
# /api/v1/dining-floor-board on the real server binary on a fresh
# installation (bench/signed_in_server.sh), the bench user in one branch.
# The first request makes the restaurant tables; the server then stops (the
# embedded database opens exclusively) and isql writes the branch's room:
# tables on FLOORS floors, three in ten of them with an Open visit holding 3
# checks with 6 kitchen tasks, one in ten reserved later in the day. wrk
# polls the board with CONNECTIONS screens; once the server has stopped
# again, route_statements counts in process the statements of a steady board
# request. The room grows from the first size of SIZES to the next and the
# measures are taken again, so the figures show what the tables cost.
#
#   bench/floor_board.sh
#
# Settings (environment):
#   BUILD        build folder (default: build)
#   PORT         the server's loopback port (default 18161)
#   SIZES        tables of the room at each step, ascending (default "20 200")
#   FLOORS       floors (default 5)
#   DURATION     wrk duration (default 20s)
#   CONNECTIONS  polling screens (default 32)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18161}"
SIZES="${SIZES:-20 200}"
FLOORS="${FLOORS:-5}"
DURATION="${DURATION:-20s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-32}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

# The board's first request makes the restaurant tables.
start_signed_in
if ! api GET /dining-floor-board >/dev/null; then
  echo "GET /api/v1/dining-floor-board failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE f INTEGER = 1;
BEGIN
  WHILE (f <= $FLOORS) DO
  BEGIN
    INSERT INTO "diningFloor" ("diningFloorTxt", "diningFloorBranchId", "diningFloorSortOrder")
      VALUES ('Floor ' || :f, $BRANCH, :f);
    f = f + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

# Tables from+1 .. to, with their visits, checks, tasks and reservations.
RES_TABLE=$(short_name diningTableReservationDiningTableId)
RES_CONTACT=$(short_name diningTableReservationContactName)
seed_room() {  # from to
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER;
DECLARE t INTEGER;
DECLARE v INTEGER;
DECLARE o INTEGER;
DECLARE c INTEGER;
BEGIN
  i = $1 + 1;
  WHILE (i <= $2) DO
  BEGIN
    INSERT INTO "diningTable" ("diningTableTxt", "diningTableNumber", "diningTableBranchId", "diningTableSeats",
      "diningTableFloorRefId", "diningTableSortOrder", "diningTableIsReservable", "diningTableIsActive")
      VALUES ('Table ' || :i, :i, $BRANCH, 4, MOD(:i, $FLOORS) + 1, :i, TRUE, TRUE)
      RETURNING "diningTableId" INTO :t;
    IF (MOD(:i, 10) < 3) THEN
    BEGIN
      INSERT INTO "diningTableVisit" ("diningTableVisitBranchId", "diningTableVisitDiningTableId",
        "diningTableVisitTableLabel", "diningTableVisitGuests", "diningTableVisitStatus", "diningTableVisitOpenedAt")
        VALUES ($BRANCH, :t, 'Table ' || :i, 3, 'Open', DATEADD(-45 MINUTE TO CURRENT_TIMESTAMP))
        RETURNING "diningTableVisitId" INTO :v;
      c = 1;
      WHILE (c <= 3) DO
      BEGIN
        INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderVisitId", "posActiveOrderCheckNo",
          "posActiveOrderDiningTableId", "posActiveOrderKitchenStatus", "posActiveOrderFulfillment",
          "posActiveOrderAwaitingPay", "posActiveOrderIsDeleted")
          VALUES ($BRANCH, :v, :c, :t, IIF(:c = 3, 'Ready', 'Sent'), 'DineIn', FALSE, FALSE)
          RETURNING "posActiveOrderId" INTO :o;
        INSERT INTO "productionTask" ("productionTaskActiveOrderId", "productionTaskVisitId", "productionTaskBranchId",
          "productionTaskStatus", "productionTaskSentAt", "productionTaskIsDeleted")
          VALUES (:o, :v, $BRANCH, 'Preparing', DATEADD(-20 MINUTE TO CURRENT_TIMESTAMP), FALSE);
        INSERT INTO "productionTask" ("productionTaskActiveOrderId", "productionTaskVisitId", "productionTaskBranchId",
          "productionTaskStatus", "productionTaskSentAt", "productionTaskIsDeleted")
          VALUES (:o, :v, $BRANCH, IIF(:c = 3, 'Ready', 'Sent'), DATEADD(-10 MINUTE TO CURRENT_TIMESTAMP), FALSE);
        c = c + 1;
      END
    END
    IF (MOD(:i, 10) = 5) THEN
      INSERT INTO "diningTableReservation" ("diningTableReservationBranchId", "$RES_TABLE",
        "$RES_CONTACT", "diningTableReservationGuests", "diningTableReservationStartAt",
        "diningTableReservationEndAt", "diningTableReservationStatus", "diningTableReservationIsDeleted")
        VALUES ($BRANCH, :t, 'Guest ' || :i, 2, DATEADD(3 HOUR TO CURRENT_TIMESTAMP),
          DATEADD(5 HOUR TO CURRENT_TIMESTAMP), 'Confirmed', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}

SUMMARY=""
SEEDED=0
for TABLES in $SIZES; do
  seed_room "$SEEDED" "$TABLES"
  SEEDED=$TABLES
  start_signed_in
  SHOWN=$(api GET /dining-floor-board | json_get 'j["summary"]["tables"]')
  if [ "$SHOWN" != "$TABLES" ]; then
    echo "the board shows ${SHOWN:-nothing} tables, not $TABLES" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
  OPEN=$(api GET /dining-floor-board | json_get 'j["summary"]["occupied"]')
  signed_in_wrk "$BASE/dining-floor-board"
  signed_in_server_stop
  signed_in_statements /api/v1/dining-floor-board
  SUMMARY+="GET /api/v1/dining-floor-board, $TABLES tables on $FLOORS floors ($OPEN with an open visit of 3 checks"
  SUMMARY+=" and 6 tasks, $((TABLES / 10)) reserved), $CONNECTIONS screens, $DURATION: ${RPS} requests/s,"
  SUMMARY+=" p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"$'\n'
  SUMMARY+="  $STATEMENTS"$'\n'
done

echo
printf '%s' "$SUMMARY"
