#!/usr/bin/env bash
# The restaurant reports over one day and over a long history: the real
# server binary on a fresh installation (bench/signed_in_server.sh), the
# bench user in one branch. The first requests make the tables; with the
# server stopped, isql writes today's share, TASKS / 90 tasks (and a tenth as
# many visits with a dine-in and a pickup check each), and the reports are
# timed; then, the server stopped again, 89 earlier days of the same volume
# join them, TASKS tasks with TASKS / 10 visits and twice as many checks in
# all, and the reports are timed again: today's figures must not grow with
# the history. Each report is asked for today and for the last 30 days, the
# preparation report by center, item and fulfilment: the median of REQUESTS
# requests after one warm-up, and, with the server stopped, the statements
# per report in process (route_statements). A steady report runs no schema
# DDL, so its statements stay those of its one query and the request road.
#
#   bench/restaurant_reports.sh                   # 11,111 tasks, then 1,000,000
#   TASKS=100000 bench/restaurant_reports.sh
#
# Settings (environment): BUILD (build), PORT (18171), TASKS (1000000),
# REQUESTS (10).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18171}"
TASKS="${TASKS:-1000000}"
REQUESTS="${REQUESTS:-10}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

start_signed_in
for target in /pos/production/reports/prep /pos/reports/occupancy "/dining-tables?all=1"; do
  if ! api GET "$target" >/dev/null; then
    echo "GET $target failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
CENTER_A=$(api POST /production-centers '{"txt":"Kitchen","canPrint":false}' | json_get 'j["item"]["id"]')
CENTER_B=$(api POST /production-centers '{"txt":"Bar","canPrint":false}' | json_get 'j["item"]["id"]')
TABLES=()
for t in 1 2 3 4 5 6 7 8 9 10; do
  TABLES+=("$(api POST /dining-tables "{\"txt\":\"T$t\",\"seats\":6}" | json_get 'j["item"]["id"]')")
done
signed_in_server_stop

MINUTES=$(short_name diningTableVisitOccupancyMinutes)
# Tasks from..to (1-based) and their visits: task i was last written
# FIRST + MOD(i, DAYS) days ago, in the first hours of that day, a visit
# every tenth task with a dine-in and a pickup check, each with its invoice.
fill() {  # from to first-day days
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = $1;
DECLARE v INTEGER;
DECLARE inv INTEGER;
DECLARE ts TIMESTAMP;
BEGIN
  WHILE (i <= $2) DO
  BEGIN
    ts = DATEADD(-($3 + MOD(:i, $4)) DAY TO DATEADD(MOD(:i, 3600) SECOND TO CAST(CURRENT_DATE AS TIMESTAMP)));
    INSERT INTO "productionTask" ("productionTaskCenterId", "productionTaskBranchId", "productionTaskItemId",
      "productionTaskItemTxt", "productionTaskQty", "productionTaskStatus", "productionTaskActualPrepMinutes",
      "productionTaskIsOverMax", "productionTaskReadyAt", "productionTaskDateTime", "productionTaskIsDeleted")
      VALUES (IIF(MOD(:i, 3) = 0, $CENTER_B, $CENTER_A), $BRANCH, MOD(:i, 40) + 1, 'Item ' || MOD(:i, 40), 1,
        'Served', MOD(:i, 25) + 2, MOD(:i, 17) = 0, :ts, :ts, FALSE);
    IF (MOD(:i, 10) = 0) THEN
    BEGIN
      INSERT INTO "diningTableVisit" ("diningTableVisitDiningTableId", "diningTableVisitBranchId",
        "diningTableVisitStatus", "diningTableVisitGuests", "$MINUTES",
        "diningTableVisitOpenedAt", "diningTableVisitDateTime", "diningTableVisitIsDeleted")
        VALUES (${TABLES[0]} + MOD(:i / 10, 10), $BRANCH, 'Closed', MOD(:i, 5) + 1, 45 + MOD(:i, 60), :ts, :ts, FALSE)
        RETURNING "diningTableVisitId" INTO :v;
      INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceBranchId", "salesInvoiceStatus",
        "salesInvoiceNetTotal", "salesInvoiceIsDeleted")
        VALUES ('RB-' || :i, $BRANCH, 'Posted', 100 + MOD(:i, 300) + 0.25, FALSE) RETURNING "salesInvoiceId" INTO :inv;
      INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderVisitId", "posActiveOrderSalesInvoiceId",
        "posActiveOrderFulfillment", "posActiveOrderKitchenStatus", "posActiveOrderIsDeleted")
        VALUES ($BRANCH, :v, :inv, 'DineIn', 'Served', FALSE);
      INSERT INTO "salesInvoice" ("salesInvoiceDocumentNo", "salesInvoiceBranchId", "salesInvoiceStatus",
        "salesInvoiceNetTotal", "salesInvoiceIsDeleted")
        VALUES ('RP-' || :i, $BRANCH, 'Posted', 20, FALSE) RETURNING "salesInvoiceId" INTO :inv;
      INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderVisitId", "posActiveOrderSalesInvoiceId",
        "posActiveOrderFulfillment", "posActiveOrderKitchenStatus", "posActiveOrderIsDeleted")
        VALUES ($BRANCH, :v, :inv, 'Pickup', 'Served', FALSE);
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

MONTH_AGO=$(date -d '29 days ago' +%F)
TODAY=$(date +%F)
TARGETS=(
  "/api/v1/pos/production/reports/prep"
  "/api/v1/pos/production/reports/prep?groupBy=item"
  "/api/v1/pos/production/reports/prep?groupBy=fulfillment"
  "/api/v1/pos/reports/occupancy"
  "/api/v1/pos/production/reports/prep?from=$MONTH_AGO&to=$TODAY"
  "/api/v1/pos/production/reports/prep?from=$MONTH_AGO&to=$TODAY&groupBy=item"
  "/api/v1/pos/production/reports/prep?from=$MONTH_AGO&to=$TODAY&groupBy=fulfillment"
  "/api/v1/pos/reports/occupancy?from=$MONTH_AGO&to=$TODAY"
)

measure_all() {  # label
  start_signed_in
  local target r ms times
  echo "$1:"
  for target in "${TARGETS[@]}"; do
    times=()
    for ((r = 0; r < REQUESTS + 1; r++)); do
      ms=$(curl -fs -o "$TMP/reply.json" -w '%{time_total}' -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$target" |
        awk '{printf "%.1f", $1 * 1000}') || { echo "GET $target failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
      if [ "$r" -gt 0 ]; then times+=("$ms"); fi
    done
    printf '  %-92s median %8s ms  tasks/visits %s\n' "GET $target" "$(median "${times[@]}")" \
      "$(json_get 'j["totals"].get("tasks", j["totals"].get("visits"))' <"$TMP/reply.json")"
  done
  signed_in_server_stop
  # A few requests each: the 30-day reports read a month of history.
  (cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 3 "${TARGETS[@]}" 2>&1 | tail -1 |
    sed 's/^/  /; s/, GET /\n  GET /g')
}

DAY=$((TASKS / 90))
fill 1 "$DAY" 0 1
measure_all "today only: $DAY tasks, $((DAY / 10)) visits, $((DAY / 5)) checks"
for ((from = DAY + 1; from <= TASKS; from += 100000)); do
  to=$((from + 99999))
  if [ "$to" -gt "$TASKS" ]; then to=$TASKS; fi
  fill "$from" "$to" 1 89
done
measure_all "$TASKS tasks, $((TASKS / 10)) visits, $((TASKS / 5)) checks over 90 days"
