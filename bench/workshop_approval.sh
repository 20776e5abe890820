#!/usr/bin/env bash
# Approvals of itemized repairs over HTTP: POST
# /api/v1/maintenance-requests/:id/invoice/approve in cash on the real server
# binary on a fresh installation (bench/signed_in_server.sh). With the server
# stopped, isql writes the submitted repairs, each with a ticket of 5
# material lines (custody parts with their cost warehouse and unit cost) and
# 2 charge lines; every approval composes, writes and posts the repair
# invoice with its pay line and approves the request in one transaction.
# CLIENTS parallel clients (curl loops) in turn: approvals/s, p50 and p99,
# the invoices posted (one per approval) and the codes of refused
# approvals. Then workshop_approval_statements approves more repairs in
# process and counts the statements and the schema DDL of a steady approval,
# and route_statements those of a steady request of the approval list.
#
#   bench/workshop_approval.sh
#
# Settings (environment): BUILD (build), PORT (18175), CLIENTS ("1 8"),
# APPROVALS (approvals per client, 40), COUNTED (approvals counted in
# process, 30).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18175}"
CLIENTS="${CLIENTS:-1 8}"
APPROVALS="${APPROVALS:-40}"
COUNTED="${COUNTED:-30}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements workshop_approval_statements

signed_in_install "$TMP"
BASE="http://127.0.0.1:$PORT/api/v1"
start_signed_in
receipt_masters
api PUT /install/system-activity '{"systemActivity":"salesMaintenance"}' >/dev/null
RECEIVABLE=$(card_id 121 2>/dev/null || true)
[ -n "$RECEIVABLE" ] && api PUT "/accounts/$CUSTOMER" "{\"txt\":\"Bench customer\",\"code\":\"C-001\",\"type\":2,\"accountCardId\":$RECEIVABLE}" >/dev/null || true
DEVICE=$(api POST /customer-devices "{\"customerId\":$CUSTOMER,\"serial\":\"APPROVE-1\"}" | json_get 'j["id"]')
WAREHOUSE=$(api POST /warehouses '{"txt":"Bench store"}' | json_get 'j["item"]["id"]')
ITEM=$(api POST /items '{"txt":"Bench part","code":"BP-1"}' | json_get 'j["item"]["id"]')
for feed in "/maintenance-requests?status=Submitted" "/maintenance-tickets/1/charge-lines"; do api GET "$feed" >/dev/null 2>&1 || true; done
signed_in_server_stop
echo "UPDATE \"user\" SET \"userBranchId\" = $BRANCH; COMMIT;" | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null
TOTAL=0
for N in $CLIENTS; do TOTAL=$((TOTAL + N * APPROVALS)); done
TOTAL=$((TOTAL + COUNTED + 2))

R_DEV=$(short_name maintenanceRequestCustomerDeviceId)
T_REQ=$(short_name maintenanceTicketMaintenanceRequestId)
T_TECH=$(short_name maintenanceTicketTechnicianUserId)
M_TICKET=$(short_name maintenanceTicketMaterialLineMaintenanceTicketId)
M_ITEM=$(short_name maintenanceTicketMaterialLineItemId)
M_QTY=$(short_name maintenanceTicketMaterialLineQty)
M_BASE=$(short_name maintenanceTicketMaterialLineQtyBase)
M_PRICE=$(short_name maintenanceTicketMaterialLineUnitPrice)
M_COST=$(short_name maintenanceTicketMaterialLineUnitCost)
M_WH=$(short_name maintenanceTicketMaterialLineCostWarehouseId)
C_TICKET=$(short_name maintenanceTicketChargeLineMaintenanceTicketId)
C_KIND=$(short_name maintenanceTicketChargeLineKind)
C_QTY=$(short_name maintenanceTicketChargeLineQty)
C_PRICE=$(short_name maintenanceTicketChargeLineUnitPrice)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE j INTEGER;
DECLARE r INTEGER;
DECLARE t INTEGER;
BEGIN
  WHILE (i <= $TOTAL) DO
  BEGIN
    INSERT INTO "maintenanceRequest" ("maintenanceRequestSeq", "maintenanceRequestReceiptNo",
      "maintenanceRequestCustomerId", "$R_DEV", "maintenanceRequestStatus", "maintenanceRequestBranchId",
      "maintenanceRequestIsDeleted") VALUES (100000 + :i, 'MR-B' || LPAD(:i, 6, '0'), $CUSTOMER, $DEVICE, 'Submitted', $BRANCH, FALSE)
      RETURNING "maintenanceRequestId" INTO :r;
    INSERT INTO "maintenanceTicket" ("$T_REQ", "$T_TECH", "maintenanceTicketStatus", "maintenanceTicketIsDeleted")
      VALUES (:r, 1, 'Submitted', FALSE) RETURNING "maintenanceTicketId" INTO :t;
    j = 1;
    WHILE (j <= 5) DO
    BEGIN
      INSERT INTO "maintenanceTicketMaterialLine" ("$M_TICKET", "$M_ITEM", "$M_QTY", "$M_BASE", "$M_PRICE", "$M_COST", "$M_WH")
        VALUES (:t, $ITEM, 1, 1, 20 + :j, 5, $WAREHOUSE);
      j = j + 1;
    END
    INSERT INTO "maintenanceTicketChargeLine" ("$C_TICKET", "$C_KIND", "$C_QTY", "$C_PRICE") VALUES (:t, 'Labor', 1, 30);
    INSERT INTO "maintenanceTicketChargeLine" ("$C_TICKET", "$C_KIND", "$C_QTY", "$C_PRICE") VALUES (:t, 'Test', 1, 10);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

BODY="{\"repairAmount\":0,\"paymentMethodId\":$CASH}"
# The bench's repairs follow whatever the installation holds already (the
# workshop's demo requests of the activity).
NEXT=$(echo "SELECT 'first ' || MIN(\"maintenanceRequestId\") FROM \"maintenanceRequest\" WHERE \"maintenanceRequestReceiptNo\" STARTING WITH 'MR-B';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '/first/ {print $2}')
[ -n "$NEXT" ] || { echo "workshop_approval: the bench's repairs were not written" >&2; exit 1; }
run() {  # clients first-id (in a command substitution: the caller moves NEXT on)
  local n=$1 i start end first=$2
  start_signed_in
  rm -f "$TMP"/times.* "$TMP"/refused.*
  start=$(date +%s.%N)
  for ((i = 0; i < n; i++)); do
    (
      local k id out
      for ((k = 0; k < APPROVALS; k++)); do
        id=$((first + i * APPROVALS + k))
        out=$(curl -s -o "$TMP/reply.$i" -w '%{http_code} %{time_total}' -X POST -H "Authorization: Bearer $TOKEN" \
          -H 'Content-Type: application/json' -d "$BODY" "$BASE/maintenance-requests/$id/invoice/approve")
        echo "$out" >>"$TMP/times.$i"
        case "$out" in 200\ *) ;; *) { echo; cat "$TMP/reply.$i"; } >>"$TMP/refused.$i" ;; esac
      done
    ) &
  done
  wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
  end=$(date +%s.%N)
  signed_in_server_stop
  cat "$TMP"/refused.* 2>/dev/null | python3 -c "
import sys, json, collections
codes = collections.Counter()
for l in sys.stdin:
    l = l.strip()
    if not l: continue
    try: codes[json.loads(l).get('message', '?')] += 1
    except ValueError: codes[l[:60]] += 1
for c, n in codes.most_common(): print(f'  refused {n}: {c}', file=sys.stderr)
"
  cat "$TMP"/times.* | python3 -c "
import sys
rows = [l.split() for l in sys.stdin if l.strip()]
ok = sorted(float(t) for c, t in rows if c == '200')
q = lambda p: ok[min(len(ok) - 1, int(p * len(ok)))] * 1000 if ok else 0
print(f'$n clients: {len(ok)}/{len(rows)} approvals 200, {len(ok) / ($end - $start):.1f} approvals/s, p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms')
"
}

SUMMARY=""
for N in $CLIENTS; do
  SUMMARY+="$(run "$N" "$NEXT")"$'\n'
  NEXT=$((NEXT + N * APPROVALS))
done
POSTED=$(echo "SELECT 'posted ' || COUNT(*) FROM \"salesInvoice\" WHERE \"salesInvoiceStatus\" = 'Posted' AND \"salesInvoiceSalesChannel\" = 'MaintenanceRepair';" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '/posted/ {print $2}')
APPROVE_STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/workshop_approval_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BODY" "$NEXT" "$COUNTED" 2>&1 | tail -1)
signed_in_statements "/api/v1/maintenance-requests?status=Submitted"

echo
echo "workshop approval: itemized repairs of 5 material and 2 charge lines, approved in cash"
printf '%s' "$SUMMARY"
echo "repair invoices posted over HTTP and in process: ${POSTED:-?} of $TOTAL"
echo "$APPROVE_STATEMENTS"
echo "$STATEMENTS"
