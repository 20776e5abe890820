#!/usr/bin/env bash
# The kitchen display's two feeds under many screens, then with kitchen
# work going on: the real server binary on a fresh installation
# (bench/signed_in_server.sh), the bench user in one branch. The first
# requests make the tables; with the server stopped, isql writes 300 open
# tasks in 60 fired tickets of 60 orders (10 of them past their maximum)
# and CLOSED served tasks (5 a ticket) of earlier days. Then:
#   1. wrk with CONNECTIONS connections on each feed
#      (GET /pos/production/tasks?openOnly=1, GET /pos/production/tickets);
#   2. CLIENTS screens polling both feeds each second while one client moves
#      5 tasks and fires 1 order a second, for MIXED seconds: requests/s,
#      p50/p99 of each feed and of the changes, non-200 replies;
#   3. with the server stopped: statements per feed request in process
#      (route_statements) and the notifications written.
#
#   bench/kitchen_board.sh                 # 1,000 closed tasks
#   CLOSED=1000000 bench/kitchen_board.sh
#
# Settings (environment): BUILD (build), PORT (18163), CLOSED (1000),
# DURATION (20s), CONNECTIONS (50), CLIENTS (50), MIXED (30), THREADS (4).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18163}"
CLOSED="${CLOSED:-1000}"
DURATION="${DURATION:-20s}"
THREADS="${THREADS:-4}"
CONNECTIONS="${CONNECTIONS:-50}"
CLIENTS="${CLIENTS:-50}"
MIXED="${MIXED:-30}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

start_signed_in
CENTER=$(api POST /production-centers '{"txt":"Kitchen","canPrint":false}' | json_get 'j["item"]["id"]')
for feed in "/pos/production/tasks?openOnly=1" /pos/production/tickets /pos/branch-settings; do
  if ! api GET "$feed" >/dev/null; then
    echo "GET $feed failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
INSERT INTO "posBranchSetting" ("posBranchSettingBranchId", "posBranchSettingKey", "posBranchSettingValue",
  "posBranchSettingIsDeleted") VALUES ($BRANCH, 'restaurant.production.defaultCenterId', '$CENTER', FALSE);
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE t INTEGER;
DECLARE o INTEGER;
DECLARE b INTEGER;
DECLARE k INTEGER;
BEGIN
  WHILE (i <= $CLOSED / 5) DO
  BEGIN
    INSERT INTO "productionTicket" ("productionTicketCenterId", "productionTicketBranchId",
      "productionTicketFulfillment", "productionTicketIsDeleted", "productionTicketDateTime")
      VALUES ($CENTER, $BRANCH, 'Immediate', FALSE, DATEADD(DAY, -1 - MOD(:i, 300), CURRENT_TIMESTAMP))
      RETURNING "productionTicketId" INTO :k;
    t = 1;
    WHILE (t <= 5) DO
    BEGIN
      INSERT INTO "productionTask" ("productionTaskTicketId", "productionTaskCenterId", "productionTaskBranchId",
        "productionTaskStatus", "productionTaskItemTxt", "productionTaskQty", "productionTaskMaxPrepMinutes",
        "productionTaskSentAt", "productionTaskReadyAt", "productionTaskActualPrepMinutes",
        "productionTaskIsDeleted", "productionTaskDateTime")
        VALUES (:k, $CENTER, $BRANCH, 'Served', 'Dish ' || :t, 1, 25,
          DATEADD(DAY, -1 - MOD(:i, 300), CURRENT_TIMESTAMP), DATEADD(DAY, -1 - MOD(:i, 300), CURRENT_TIMESTAMP), 9,
          FALSE, DATEADD(DAY, -1 - MOD(:i, 300), CURRENT_TIMESTAMP));
      t = t + 1;
    END
    i = i + 1;
  END
  i = 1;
  WHILE (i <= 60) DO
  BEGIN
    INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderKitchenStatus",
      "posActiveOrderCommercialStatus", "posActiveOrderFulfillment", "posActiveOrderFiredAt", "posActiveOrderIsDeleted")
      VALUES ($BRANCH, 'Sent', 'Fired', 'Immediate', CURRENT_TIMESTAMP, FALSE) RETURNING "posActiveOrderId" INTO :o;
    INSERT INTO "productionBatch" ("productionBatchActiveOrderId", "productionBatchBranchId",
      "productionBatchFulfillment", "productionBatchStatus", "productionBatchIsDeleted")
      VALUES (:o, $BRANCH, 'Immediate', 'Dispatched', FALSE) RETURNING "productionBatchId" INTO :b;
    INSERT INTO "productionTicket" ("productionTicketBatchId", "productionTicketCenterId",
      "productionTicketActiveOrderId", "productionTicketBranchId", "productionTicketFulfillment",
      "productionTicketIsDeleted") VALUES (:b, $CENTER, :o, $BRANCH, 'Immediate', FALSE)
      RETURNING "productionTicketId" INTO :k;
    t = 1;
    WHILE (t <= 5) DO
    BEGIN
      INSERT INTO "productionTask" ("productionTaskBatchId", "productionTaskActiveOrderId", "productionTaskTicketId",
        "productionTaskCenterId", "productionTaskBranchId", "productionTaskStatus", "productionTaskItemTxt",
        "productionTaskQty", "productionTaskMaxPrepMinutes", "productionTaskSentAt", "productionTaskIsDeleted")
        VALUES (:b, :o, :k, $CENTER, $BRANCH, 'Sent', 'Dish ' || :t, 1, 25,
          DATEADD(MINUTE, IIF(:i <= 10 AND :t = 1, -60, 0), CURRENT_TIMESTAMP), FALSE);
      t = t + 1;
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
OPEN=$(api GET "/pos/production/tasks?openOnly=1" | json_get 'len(j["items"])')
if [ "$OPEN" != 300 ]; then
  echo "the task feed shows ${OPEN:-nothing} open tasks, not 300" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_wrk "$BASE/pos/production/tasks?openOnly=1"
TASKS_LINE="GET /pos/production/tasks?openOnly=1, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"
signed_in_wrk "$BASE/pos/production/tickets"
TICKETS_LINE="GET /pos/production/tickets, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}${TIMEOUTS:+, time-outs $TIMEOUTS}"

MIXED_LINES=$(BASE="$BASE" TOKEN="$TOKEN" CLIENTS="$CLIENTS" MIXED="$MIXED" python3 - <<'PY'
import json, os, threading, time, urllib.request, urllib.error

base, token = os.environ["BASE"], os.environ["TOKEN"]
clients, seconds = int(os.environ["CLIENTS"]), int(os.environ["MIXED"])
lat = {"tasks": [], "tickets": [], "change": [], "fire": []}
bad = {k: 0 for k in lat}
lock = threading.Lock()

def call(kind, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    start = time.perf_counter()
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            status, payload = r.status, r.read()
    except urllib.error.HTTPError as e:
        status, payload = e.code, e.read()
    except Exception:
        status, payload = 0, b""
    took = time.perf_counter() - start
    with lock:
        lat[kind].append(took)
        if status not in (200, 201):
            bad[kind] += 1
    return status, payload

stop = time.time() + seconds
def screen():
    while time.time() < stop:
        tick = time.time()
        call("tasks", "GET", "/pos/production/tasks?openOnly=1")
        call("tickets", "GET", "/pos/production/tickets")
        time.sleep(max(0, 1 - (time.time() - tick)))

def worker():
    _, body = call("tasks", "GET", "/pos/production/tasks?openOnly=1")
    tasks = [(t["id"], t["status"]) for t in json.loads(body)["items"]]
    nxt = {"Sent": "Preparing", "Preparing": "Ready", "Ready": "PickedUp", "PickedUp": "Served"}
    n = 0
    while time.time() < stop:
        tick = time.time()
        for _ in range(5):
            if not tasks:
                break
            tid, st = tasks.pop(0)
            target = nxt[st]
            call("change", "POST", "/pos/production/tasks/%d/status" % tid, {"status": target, "expectedStatus": st})
            if target != "Served":
                tasks.append((tid, target))
        n += 1
        call("fire", "POST", "/pos/production/fire",
             {"commandKey": "bench-%d-%d" % (os.getpid(), n), "fulfillment": "Immediate",
              "lines": [{"itemTxt": "Soup", "qty": 1}, {"itemTxt": "Bread", "qty": 2}]})
        time.sleep(max(0, 1 - (time.time() - tick)))

threads = [threading.Thread(target=screen) for _ in range(clients)] + [threading.Thread(target=worker)]
t0 = time.time()
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.time() - t0
total = sum(len(v) for v in lat.values())
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * len(v)))] * 1000 if v else 0
print("mixed, %d screens polling both feeds each second, 5 moves and 1 fire a second, %ds: %.1f requests/s, non-200 %d"
      % (clients, seconds, total / elapsed, sum(bad.values())))
for k in ("tasks", "tickets", "change", "fire"):
    print("  %-8s %5d requests, p50 %.1fms, p99 %.1fms, non-200 %d" % (k, len(lat[k]), pct(lat[k], .5), pct(lat[k], .99), bad[k]))
PY
)
signed_in_server_stop
signed_in_statements "/api/v1/pos/production/tasks?openOnly=1" "/api/v1/pos/production/tickets"
NOTES=$(echo "SELECT 'notifications ' || COUNT(*) FROM \"opsNotification\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '/notifications/ {print $2}')

echo
echo "kitchen board: 300 open tasks in 60 tickets (10 overdue), $CLOSED closed tasks"
echo "$TASKS_LINE"
echo "$TICKETS_LINE"
echo "$MIXED_LINES"
echo "$STATEMENTS"
echo "notifications written: ${NOTES:-?}"
