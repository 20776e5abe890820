#!/usr/bin/env bash
# The workshop's work board under many screens: the real server binary on a
# fresh installation (bench/signed_in_server.sh), the bench user in one
# branch with the workshop activity. The first requests make the tables;
# with the server stopped, isql writes REQUESTS repair requests of one branch
# (a quarter "Received" without a ticket, a quarter "InRepair" with an
# "InWork" ticket, the others "Submitted" or "Delivered" with a submitted
# ticket). Then CLIENTS screens poll the ticket list of "InWork" tickets and
# the dispatch list of "Received" requests, each once a second, for RUN seconds:
# requests/s, p50/p99 of each list, non-200 replies; then each list alone
# under wrk at CONNECTIONS connections for DURATION (WRK=0 leaves it out):
# requests/s, p50, p99. With the server
# stopped, route_statements counts the statements and the schema DDL of a
# steady request of each list in process.
#
#   bench/workshop_board.sh
#   REQUESTS=200000 bench/workshop_board.sh
#
# Settings (environment): BUILD (build), PORT (18174), REQUESTS (50000),
# CLIENTS (20), RUN (30 seconds), FOLD_WAIT (300 seconds at most for the
# seed's fold), WRK (1), CONNECTIONS (64), THREADS (4), DURATION (10s).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18174}"
CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-4}"
DURATION="${DURATION:-10s}"
REQUESTS="${REQUESTS:-50000}"
CLIENTS="${CLIENTS:-20}"
RUN="${RUN:-30}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

TICKETS="/maintenance-tickets?status=InWork"
DISPATCH="/maintenance-requests?status=Received"
start_signed_in
api PUT /install/system-activity '{"systemActivity":"salesMaintenance"}' >/dev/null
CUSTOMER=$(api POST /accounts '{"type":2,"code":"C-1","txt":"Bench customer"}' | json_get 'j["item"]["id"]')
DEVICE=$(api POST /customer-devices "{\"customerId\":$CUSTOMER,\"serial\":\"BOARD-1\"}" | json_get 'j["id"]')
for feed in "$TICKETS" "$DISPATCH" "/maintenance-tickets/1/charge-lines"; do api GET "$feed" >/dev/null 2>&1 || true; done
signed_in_server_stop
TECH=$(echo "SELECT 'tech ' || MIN(\"userId\") FROM \"user\";" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" |
  awk '/^tech/ {print $2}')

# Names over 31 bytes as the database layer shortened them.
T_REQ=$(short_name maintenanceTicketMaintenanceRequestId)
T_TECH=$(short_name maintenanceTicketTechnicianUserId)
R_DEV=$(short_name maintenanceRequestCustomerDeviceId)
R_PROBLEM=$(short_name maintenanceRequestProblemDescription)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE r INTEGER;
DECLARE s VARCHAR(30);
BEGIN
  WHILE (i <= $REQUESTS) DO
  BEGIN
    s = CASE MOD(i, 4) WHEN 0 THEN 'Received' WHEN 1 THEN 'InRepair' WHEN 2 THEN 'Submitted' ELSE 'Delivered' END;
    INSERT INTO "maintenanceRequest" ("maintenanceRequestSeq", "maintenanceRequestReceiptNo",
      "maintenanceRequestCustomerId", "$R_DEV", "maintenanceRequestStatus",
      "maintenanceRequestBranchId", "maintenanceRequestReceivedAt", "$R_PROBLEM",
      "maintenanceRequestIsDeleted") VALUES (:i, 'MR-' || LPAD(:i, 6, '0'), $CUSTOMER, $DEVICE, :s, $BRANCH,
      DATEADD(MINUTE, -:i, CURRENT_TIMESTAMP), 'bench fault', FALSE) RETURNING "maintenanceRequestId" INTO :r;
    IF (s <> 'Received') THEN
      INSERT INTO "maintenanceTicket" ("$T_REQ", "$T_TECH",
        "maintenanceTicketStatus", "maintenanceTicketAssignedAt", "maintenanceTicketIsDeleted")
        VALUES (:r, $TECH, IIF(:s = 'InRepair', 'InWork', 'Submitted'), CURRENT_TIMESTAMP, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
for feed in "$TICKETS" "$DISPATCH"; do
  if ! api GET "$feed" >/dev/null; then
    echo "GET $feed failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
# The seed's writes left their signed tally rows unfolded (a workshop at
# work folds them as it goes): the first lists queued the fold; the screens
# start once the ticket list reads a folded tally.
FOLD_START=$(date +%s)
for ((w = 0; w < ${FOLD_WAIT:-300}; w += 2)); do
  server=$(curl -fs -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "$BASE$TICKETS" |
    tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
  awk -v t="${server:-1e9}" 'BEGIN {exit !(t < 50)}' && break
  sleep 2
done
FOLD_SECONDS=$(( $(date +%s) - FOLD_START ))
LOAD_AT=$(cut -d" " -f1-3 /proc/loadavg)
LINES=$(BASE="$BASE" TOKEN="$TOKEN" CLIENTS="$CLIENTS" RUN="$RUN" TICKETS="$TICKETS" DISPATCH="$DISPATCH" python3 - <<'PY'
import os, threading, time, urllib.request, urllib.error

base, token = os.environ["BASE"], os.environ["TOKEN"]
clients, seconds = int(os.environ["CLIENTS"]), int(os.environ["RUN"])
feeds = {"tickets": os.environ["TICKETS"], "dispatch": os.environ["DISPATCH"]}
lat = {k: [] for k in feeds}
bad = {k: 0 for k in feeds}
lock = threading.Lock()

def call(kind):
    req = urllib.request.Request(base + feeds[kind], headers={"Authorization": "Bearer " + token})
    start = time.perf_counter()
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            status = r.status
            r.read()
    except urllib.error.HTTPError as e:
        status = e.code
    except Exception:
        status = 0
    took = time.perf_counter() - start
    with lock:
        lat[kind].append(took)
        if status != 200:
            bad[kind] += 1

stop = time.time() + seconds
def screen():
    while time.time() < stop:
        tick = time.time()
        call("tickets")
        call("dispatch")
        time.sleep(max(0, 1 - (time.time() - tick)))

threads = [threading.Thread(target=screen) for _ in range(clients)]
t0 = time.time()
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.time() - t0
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * len(v)))] * 1000 if v else 0
total = sum(len(v) for v in lat.values())
print("%d screens polling both lists each second, %ds: %.1f requests/s, non-200 %d"
      % (clients, seconds, total / elapsed, sum(bad.values())))
for k in feeds:
    print("  %-8s %s: %5d requests, p50 %.1fms, p99 %.1fms, non-200 %d"
          % (k, feeds[k], len(lat[k]), pct(lat[k], .5), pct(lat[k], .99), bad[k]))
PY
)
WRK_LINES=""
if [ "${WRK:-1}" != 0 ]; then
  for feed in "$TICKETS" "$DISPATCH"; do
    signed_in_wrk "$BASE$feed" >"$TMP/wrk.txt"
    WRK_LINES+="  GET $feed: requests/s $RPS, p50 $P50, p99 $P99, non-2xx ${NON2XX:-0}, time-outs ${TIMEOUTS:-0}"$'\n'
  done
fi
signed_in_server_stop
signed_in_statements "/api/v1$TICKETS" "/api/v1$DISPATCH"

echo
echo "workshop board: $REQUESTS requests in one branch, a quarter of them with an InWork ticket"
echo "the seed's tally rows folded within ${FOLD_SECONDS}s; load at the start of the screens $LOAD_AT"
echo "$LINES"
[ -z "$WRK_LINES" ] || printf 'each list alone, wrk %s threads, %s connections, %s:\n%s' "$THREADS" "$CONNECTIONS" "$DURATION" "$WRK_LINES"
echo "$STATEMENTS"
