#!/usr/bin/env bash
# The workshop reports over a large workshop: the real server binary on a
# fresh installation (bench/signed_in_server.sh), the bench user in one
# branch with the workshop activity. The first report makes the tables; with
# the server stopped, isql writes REQUESTS repair requests of that branch,
# each with a ticket, 5 material lines and 2 charge lines (statuses in turn
# "Received", "InRepair", "Submitted", "Delivered"; received up to REQUESTS
# minutes ago). Then, server started again: the Server-Timing of page 1 of
# the repair cost summary ordered by its total, the ticket register, the
# material usage, the overdue list, the summary counters, the charge lines
# and the technician performance (median and
# worst of REPEAT after a warm-up); the summary under wrk at CONNECTIONS
# connections: requests/s, p50, p99. With the server stopped, route_statements
# counts the statements and the schema DDL of a steady request of each.
#
#   bench/workshop_reports.sh
#   REQUESTS=10000 bench/workshop_reports.sh
#
# Settings (environment): BUILD (build), PORT (18176), REQUESTS (100000),
# REPEAT (5), CONNECTIONS (64), THREADS (4), DURATION (10s), WRK_TIMEOUT (60s),
# STATEMENT_REQUESTS (3), FOLD_WAIT (300 seconds at most for the seed's fold).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18176}"
REQUESTS="${REQUESTS:-100000}"
REPEAT="${REPEAT:-5}"
CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-4}"
DURATION="${DURATION:-10s}"
STATEMENT_REQUESTS="${STATEMENT_REQUESTS:-3}"
FOLD_WAIT="${FOLD_WAIT:-300}"
# A summary over the whole workshop may take longer than wrk's 2 s.
WRK_TIMEOUT="${WRK_TIMEOUT:-60s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

REPORTS=/maintenance/reports
TARGETS=(
  "$REPORTS/repair-cost-summary?sortBy=displayTotal&sortDir=desc&page=1&pageSize=50"
  "$REPORTS/ticket-register?page=1&pageSize=50"
  "$REPORTS/material-usage"
  "$REPORTS/sla-overdue"
  "$REPORTS/summary"
  "$REPORTS/charge-lines?page=1&pageSize=50"
  "$REPORTS/technician-performance"
)
start_signed_in
api PUT /install/system-activity '{"systemActivity":"salesMaintenance"}' >/dev/null
CUSTOMER=$(api POST /accounts '{"type":2,"code":"C-1","txt":"Bench customer"}' | json_get 'j["item"]["id"]')
DEVICE=$(api POST /customer-devices "{\"customerId\":$CUSTOMER,\"serial\":\"REPORT-1\",\"model\":\"X1\"}" | json_get 'j["id"]')
api GET "$REPORTS/executive-summary" >/dev/null
signed_in_server_stop
TECH=$(echo "SELECT 'tech ' || MIN(\"userId\") FROM \"user\";" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" |
  awk '/^tech/ {print $2}')

# Names over 31 bytes as the database layer shortened them.
T_REQ=$(short_name maintenanceTicketMaintenanceRequestId)
T_TECH=$(short_name maintenanceTicketTechnicianUserId)
R_DEV=$(short_name maintenanceRequestCustomerDeviceId)
M_TICKET=$(short_name maintenanceTicketMaterialLineMaintenanceTicketId)
M_ITEM=$(short_name maintenanceTicketMaterialLineItemId)
M_QTY=$(short_name maintenanceTicketMaterialLineQty)
M_PRICE=$(short_name maintenanceTicketMaterialLineUnitPrice)
M_DISC=$(short_name maintenanceTicketMaterialLineDiscountAmount)
M_DEL=$(short_name maintenanceTicketMaterialLineIsDeleted)
C_TICKET=$(short_name maintenanceTicketChargeLineMaintenanceTicketId)
C_KIND=$(short_name maintenanceTicketChargeLineKind)
C_TXT=$(short_name maintenanceTicketChargeLineTxt)
C_QTY=$(short_name maintenanceTicketChargeLineQty)
C_PRICE=$(short_name maintenanceTicketChargeLineUnitPrice)
C_DISC=$(short_name maintenanceTicketChargeLineDiscountAmount)
C_DEL=$(short_name maintenanceTicketChargeLineIsDeleted)
SEED_START=$(date +%s)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE k INTEGER;
BEGIN
  WHILE (i <= 50) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('P-' || LPAD(:i, 3, '0'), 'Bench part ' || :i);
    i = i + 1;
  END
END^
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE j INTEGER;
DECLARE r INTEGER;
DECLARE t INTEGER;
DECLARE first_item INTEGER;
DECLARE s VARCHAR(30);
BEGIN
  SELECT MIN("itemId") FROM "item" INTO :first_item;
  WHILE (i <= $REQUESTS) DO
  BEGIN
    s = CASE MOD(i, 4) WHEN 0 THEN 'Received' WHEN 1 THEN 'InRepair' WHEN 2 THEN 'Submitted' ELSE 'Delivered' END;
    INSERT INTO "maintenanceRequest" ("maintenanceRequestSeq", "maintenanceRequestReceiptNo",
      "maintenanceRequestCustomerId", "$R_DEV", "maintenanceRequestStatus",
      "maintenanceRequestBranchId", "maintenanceRequestReceivedAt", "maintenanceRequestIsDeleted")
      VALUES (:i, 'MR-' || LPAD(:i, 6, '0'), $CUSTOMER, $DEVICE, :s, $BRANCH,
      DATEADD(MINUTE, -:i, CURRENT_TIMESTAMP), FALSE) RETURNING "maintenanceRequestId" INTO :r;
    INSERT INTO "maintenanceTicket" ("$T_REQ", "$T_TECH", "maintenanceTicketStatus", "maintenanceTicketAssignedAt",
      "maintenanceTicketIsDeleted") VALUES (:r, $TECH, IIF(:s = 'Received', 'Assigned', 'Submitted'),
      DATEADD(MINUTE, -:i, CURRENT_TIMESTAMP), FALSE) RETURNING "maintenanceTicketId" INTO :t;
    j = 0;
    WHILE (j < 5) DO
    BEGIN
      INSERT INTO "maintenanceTicketMaterialLine" ("$M_TICKET", "$M_ITEM", "$M_QTY", "$M_PRICE", "$M_DISC", "$M_DEL")
        VALUES (:t, :first_item + MOD(:i + :j, 50), 1 + :j, 10 + MOD(:i, 97), 0, FALSE);
      j = j + 1;
    END
    INSERT INTO "maintenanceTicketChargeLine" ("$C_TICKET", "$C_KIND", "$C_TXT", "$C_QTY", "$C_PRICE", "$C_DISC", "$C_DEL")
      VALUES (:t, 'Labor', 'Bench labour', 1, 50 + MOD(:i, 13), 0, FALSE);
    INSERT INTO "maintenanceTicketChargeLine" ("$C_TICKET", "$C_KIND", "$C_TXT", "$C_QTY", "$C_PRICE", "$C_DISC", "$C_DEL")
      VALUES (:t, 'Service', 'Bench test', 2, 15, 5, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
SEED_SECONDS=$(( $(date +%s) - SEED_START ))

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
worst() { printf '%s\n' "$@" | sort -n | tail -1; }
measure() {  # target
  local target="$1" r headers server servers=() warm
  for ((r = 0; r < REPEAT + 1; r++)); do
    headers=$(curl -fs -o "$TMP/reply.json" -D - -H "Authorization: Bearer $TOKEN" "$BASE$target") ||
      { echo "GET $target failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
    server=$(echo "$headers" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    if [ "$r" -gt 0 ]; then servers+=("${server:-0}"); else warm="${server:-0}"; fi
  done
  printf '  %-78s total %7s  warm-up %8s ms  median %8s ms  worst %8s ms\n' "GET $target" \
    "$(sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p' "$TMP/reply.json")" "$warm" "$(median "${servers[@]}")" \
    "$(worst "${servers[@]}")"
}

start_signed_in
# The seed's writes left their signed tally rows unfolded (a workshop at
# work folds them as it goes): the first reports queue the fold, and the
# timings start once the material usage reads a folded tally.
FOLD_START=$(date +%s)
for ((w = 0; w < FOLD_WAIT; w += 2)); do
  server=$(curl -fs -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "$BASE$REPORTS/material-usage" |
    tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE$REPORTS/summary" || true
  awk -v t="${server:-1e9}" 'BEGIN {exit !(t < 100)}' && break
  sleep 2
done
FOLD_SECONDS=$(( $(date +%s) - FOLD_START ))
LOAD_AT=$(cut -d" " -f1-3 /proc/loadavg)
TIMINGS=$(for t in "${TARGETS[@]}"; do measure "$t"; done)
signed_in_wrk "$BASE$REPORTS/summary" >"$TMP/wrk.txt"
signed_in_server_stop
FULL=()
for t in "${TARGETS[@]}"; do FULL+=("/api/v1$t"); done
# A few requests each: a report over the whole workshop takes seconds.
STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$STATEMENT_REQUESTS" "${FULL[@]}" 2>&1 | tail -1)

echo
echo "workshop reports: $REQUESTS requests in one branch, each with a ticket, 5 material and 2 charge lines (seeded in ${SEED_SECONDS}s)"
echo "the seed's tally rows folded within ${FOLD_SECONDS}s of the start; load at the timings $LOAD_AT"
echo "Server-Timing of each report, $REPEAT requests after a warm-up:"
echo "$TIMINGS"
echo "GET $REPORTS/summary, wrk $THREADS threads, $CONNECTIONS connections, $DURATION:"
echo "  requests/s $RPS, p50 $P50, p99 $P99, non-2xx ${NON2XX:-0}, time-outs ${TIMEOUTS:-0}"
echo "$STATEMENTS"
