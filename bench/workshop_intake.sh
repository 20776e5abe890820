#!/usr/bin/env bash
# Repair intakes with a cash deposit over HTTP: POST /api/v1/maintenance-requests
# on the real server binary on a fresh installation (bench/signed_in_server.sh),
# each intake one transaction that numbers the request in its branch, writes
# it and posts its deposit invoice. CLIENTS parallel clients (curl loops) of
# one branch, then as many clients each in a branch of its own; intakes/s,
# p50 and p99 of the intakes, and the numbers taken (every intake a number of
# its own, none repeated). Once the server has stopped,
# workshop_intake_statements counts in process the statements, the schema DDL
# and the sequence clashes stepped past per steady intake.
#
#   bench/workshop_intake.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18172)
#   CLIENTS   client counts, in turn (default "1 8")
#   INTAKES   intakes per client (default 50)
#   PROFILE   when set, that many threads of intakes in process at the end,
#             the time spent told per statement text (workshop_intake_statements)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18172}"
CLIENTS="${CLIENTS:-1 8}"
INTAKES="${INTAKES:-50}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server workshop_intake_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
MOST=8
for N in $CLIENTS; do [ "$N" -gt "$MOST" ] && MOST=$N; done
signed_in_client_users "$MOST"
start_signed_in
receipt_masters
RECEIVABLE=$(card_id 121 2>/dev/null || true)
[ -n "$RECEIVABLE" ] && api PUT "/accounts/$CUSTOMER" "{\"txt\":\"Bench customer\",\"code\":\"C-001\",\"type\":2,\"accountCardId\":$RECEIVABLE}" >/dev/null || true
DEVICE=$(api POST /customer-devices "{\"customerId\":$CUSTOMER,\"serial\":\"BENCH-1\"}" | json_get 'j["id"]')
BRANCHES=("$BRANCH")
for ((b = 2; b <= MOST; b++)); do
  BRANCHES+=("$(api POST /branches "{\"txt\":\"Branch $b\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')")
done
signed_in_server_stop
echo "UPDATE \"user\" SET \"userBranchId\" = $BRANCH; COMMIT;" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null

BODY="{\"customerId\":$CUSTOMER,\"customerDeviceId\":$DEVICE,\"problemDescription\":\"bench\",\"depositAmount\":50,\"paymentMethodId\":$CASH}"

# One client: INTAKES intakes in turn, each time on a line of its own.
client() {  # token out
  local i
  for ((i = 0; i < INTAKES; i++)); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X POST -H "Authorization: Bearer $1" \
      -H 'Content-Type: application/json' -d "$BODY" "$BASE/maintenance-requests" >>"$2"
  done
}

run() {  # clients spread(0|1)
  local n=$1 spread=$2 i tokens=() start end label="one branch"
  [ "$spread" = 1 ] && label="a branch each"
  if [ "$spread" = 1 ]; then
    for ((i = 1; i < n; i++)); do
      echo "UPDATE \"user\" SET \"userBranchId\" = ${BRANCHES[$i]} WHERE \"userName\" = '$USERNAME$i'; COMMIT;"
    done | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null
  fi
  start_signed_in
  tokens+=("$TOKEN")
  for ((i = 1; i < n; i++)); do
    tokens+=("$(server_sign_in "$BASE" "$USERNAME$i" "$PASSWORD" "$MAIN" "$FILES" /dev/null)")
  done
  rm -f "$TMP"/times.*
  start=$(date +%s.%N)
  for ((i = 0; i < n; i++)); do client "${tokens[$i]}" "$TMP/times.$i" & done
  wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
  end=$(date +%s.%N)
  signed_in_server_stop
  cat "$TMP"/times.* | python3 -c "
import sys
rows = [l.split() for l in sys.stdin if l.strip()]
ok = sorted(float(t) for c, t in rows if c == '201')
n = len(rows)
q = lambda p: ok[min(len(ok) - 1, int(p * len(ok)))] * 1000 if ok else 0
print(f'$n clients, $label: {len(ok)}/{n} intakes 201, {len(ok) / ($end - $start):.1f} intakes/s, p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms')
"
}

SUMMARY=""
for N in $CLIENTS; do
  SUMMARY+="$(run "$N" 0)"$'\n'
  [ "$N" -gt 1 ] && SUMMARY+="$(run "$N" 1)"$'\n'
done
REPEATS=$(echo "SELECT COUNT(*) - COUNT(DISTINCT \"maintenanceRequestBranchId\" || '/' || \"maintenanceRequestSeq\") FROM \"maintenanceRequest\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk 'NF == 1 && $1 ~ /^[0-9]+$/ {print $1}')
# Every request with its deposit names one posted deposit invoice of its own.
DEPOSIT_COL=$(short_name maintenanceRequestDepositSalesInvoiceId)
DEPOSITS=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 3 && $1 ~ /^[0-9]/ {print}' || true
SELECT COUNT(*), COUNT(DISTINCT r."$DEPOSIT_COL"),
  (SELECT COUNT(*) FROM "salesInvoice" s WHERE s."salesInvoiceStatus" = 'Posted' AND NOT EXISTS (SELECT 1 FROM
    "maintenanceRequest" m WHERE m."$DEPOSIT_COL" = s."salesInvoiceId"))
FROM "maintenanceRequest" r JOIN "salesInvoice" i ON i."salesInvoiceId" = r."$DEPOSIT_COL"
  AND i."salesInvoiceStatus" = 'Posted';
SQL
)
STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/workshop_intake_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BODY" 50 2>&1 | tail -1)
if [ -n "${PROFILE:-}" ]; then
  PROFILED=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/workshop_intake_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BODY" "$INTAKES" "$PROFILE" 2>&1 |
    grep -v '^[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] ' || true)
fi

echo
printf '%s' "$SUMMARY"
echo "receipt numbers repeated in a branch: ${REPEATS:-?}"
read -r WITH_DEPOSIT DEPOSIT_INVOICES UNLINKED <<<"${DEPOSITS:-? ? ?}"
echo "requests with a posted deposit invoice: $WITH_DEPOSIT, distinct invoices: $DEPOSIT_INVOICES, posted invoices no request names: $UNLINKED"
echo "$STATEMENTS"
[ -n "${PROFILED:-}" ] && echo "$PROFILED"
