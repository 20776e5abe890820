#!/usr/bin/env bash
# The print agents' protocol under load: the real server binary on a fresh
# installation (bench/signed_in_server.sh), the bench user in one branch
# holding the print right. The first requests make the tables and a
# printer; with the server stopped, isql queues JOBS receipt jobs of the
# branch for it. Then AGENTS stand-in agents (one keep-alive client each)
# claim LIMIT jobs at a time and report each printed until the queue is
# empty: jobs/s, claim and completion p50/p99, non-200 answers. Afterwards,
# with the server stopped, every job must be "Printed" exactly once and no
# job may have been handed to two agents.
#
#   bench/print_queue.sh
#
# Settings (environment): BUILD (build), PORT (18173), JOBS (10000),
# AGENTS (8), LIMIT (50).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18173}"
JOBS="${JOBS:-10000}"
AGENTS="${AGENTS:-8}"
LIMIT="${LIMIT:-50}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
signed_in_branch

start_signed_in
PRINTER=$(api POST /printers '{"txt":"Till printer","connectionType":"USB"}' | json_get 'j["item"]["id"]')
if ! api GET /pos/print-queue/summary >/dev/null; then
  echo "GET /api/v1/pos/print-queue/summary failed" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= $JOBS) DO
  BEGIN
    INSERT INTO "printQueueJob" ("printQueueJobPrinterId", "printQueueJobBranchId", "printQueueJobCopies",
      "printQueueJobStatus", "printQueueJobKind", "printQueueJobPayload", "printQueueJobAttempts",
      "printQueueJobNextAttemptAt", "printQueueJobIsDeleted")
      VALUES ($PRINTER, $BRANCH, 1, 'Queued', 'Receipt', '=== RECEIPT ===' || ASCII_CHAR(10) || 'Doc: SI-' || :i,
        0, CURRENT_TIMESTAMP, FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
RESULT=$(BASE="$BASE" TOKEN="$TOKEN" AGENTS="$AGENTS" LIMIT="$LIMIT" python3 - <<'PY'
import http.client, json, os, threading, time, urllib.parse

base = urllib.parse.urlparse(os.environ["BASE"])
token, agents, limit = os.environ["TOKEN"], int(os.environ["AGENTS"]), int(os.environ["LIMIT"])
lat = {"claim": [], "complete": []}
bad = {"claim": 0, "complete": 0}
seen = {}
lock = threading.Lock()

def agent(n):
    conn = http.client.HTTPConnection(base.hostname, base.port, timeout=60)
    headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
    def call(kind, path, body):
        start = time.perf_counter()
        conn.request("POST", base.path + path, json.dumps(body), headers)
        r = conn.getresponse()
        payload = r.read()
        with lock:
            lat[kind].append(time.perf_counter() - start)
            if r.status != 200:
                bad[kind] += 1
        return r.status, payload
    agent_id = "bench-agent-%d" % n
    while True:
        status, payload = call("claim", "/pos/print-queue/claim", {"agentId": agent_id, "limit": limit})
        if status != 200:
            continue
        items = json.loads(payload)["items"]
        if not items:
            return
        for job in items:
            with lock:
                seen.setdefault(job["id"], []).append(agent_id)
            call("complete", "/pos/print-queue/%d/complete" % job["id"], {"agentId": agent_id})

t0 = time.time()
threads = [threading.Thread(target=agent, args=(i,)) for i in range(agents)]
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.time() - t0
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(p * len(v)))] * 1000 if v else 0
twice = sum(1 for v in seen.values() if len(v) > 1)
print("%d jobs by %d agents in %.1fs: %.0f jobs/s; claim p50 %.1fms p99 %.1fms (%d claims, non-200 %d); "
      "completion p50 %.1fms p99 %.1fms (non-200 %d); jobs handed out twice: %d"
      % (len(seen), agents, elapsed, len(seen) / elapsed, pct(lat["claim"], .5), pct(lat["claim"], .99),
         len(lat["claim"]), bad["claim"], pct(lat["complete"], .5), pct(lat["complete"], .99), bad["complete"], twice))
PY
)
signed_in_server_stop
CHECK=$(echo "SELECT 'jobs=' || COUNT(*) || ' printed=' || SUM(IIF(\"printQueueJobStatus\" = 'Printed' AND \"printQueueJobAttempts\" = 1, 1, 0)) FROM \"printQueueJob\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | sed -n 's/.*\(jobs=[0-9]* printed=[0-9]*\).*/\1/p')
echo
echo "$RESULT"
echo "afterwards: $CHECK (every job printed once, on its first claim)"
