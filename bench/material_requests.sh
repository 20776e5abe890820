#!/usr/bin/env bash
# Workshop material requests over HTTP on the real server binary on a fresh
# installation (bench/signed_in_server.sh). With the server stopped, isql
# writes a supply store and a technician's van in the branch, parts with
# stock, and repair requests in repair each with an "InWork" ticket of the
# bench user. CLIENTS parallel clients (curl loops) each create a 10-line
# request (POST /maintenance-material-requests) and its Draft transfer
# (POST /maintenance-material-requests/:id/stock-transfers) in turn:
# pairs/s, p50 and p99 of each call. Then isql adds LIST_ROWS pending
# requests and wrk reads the list with awaitingExecution=true (a page of 50)
# at CONNECTIONS connections; route_statements counts the statements of a
# steady list request and the DDL among them. The schema's catalogue
# (fields, indices, formats) is compared before and after the steady
# creations: a steady create runs no DDL.
#
#   bench/material_requests.sh
#
# Settings (environment): BUILD (build), PORT (18177), CLIENTS ("1 8"),
# PAIRS (request and transfer pairs per client, 40), LIST_ROWS (20000),
# CONNECTIONS (64), THREADS (4), DURATION (10s), WRK_TIMEOUT (30s), FOLD_WAIT
# (120 seconds at most for the seed's kept count to be folded).
#
# bench/workshop_transfer_post.sh sources this file for its set-up
# (workshop_material_setup, material_request_pair, latency_summary,
# catalogue_mark).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"

isql_main() { isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN"; }

# The installation, its branch, a customer's device, the supply store SUPPLY
# and the van VAN (the bench user's technician warehouse), ITEMS parts from
# FIRST_ITEM on with ample stock in the store, and REPAIRS repair requests in
# repair from FIRST_REPAIR on, each with one "InWork" ticket of the bench
# user (tickets from FIRST_TICKET on, in the same order). The server is
# stopped afterwards.
workshop_material_setup() {  # items repairs
  local items=$1 repairs=$2 customer device
  signed_in_install "$TMP"
  BASE="http://127.0.0.1:$PORT/api/v1"
  start_signed_in
  CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
  BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
  api PUT /install/system-activity '{"systemActivity":"salesMaintenance"}' >/dev/null
  customer=$(api POST '/accounts?type=2' '{"txt":"Bench customer","code":"C-001"}' | json_get 'j["item"]["id"]')
  device=$(api POST /customer-devices "{\"customerId\":$customer,\"serial\":\"MATERIAL-1\"}" | json_get 'j["id"]')
  SUPPLY=$(api POST /warehouses '{"txt":"Bench store"}' | json_get 'j["item"]["id"]')
  VAN=$(api POST /warehouses '{"txt":"Bench van"}' | json_get 'j["item"]["id"]')
  api POST /items '{"txt":"Bench first part","code":"MP-0"}' >/dev/null
  api GET /i-units >/dev/null
  for feed in /maintenance-requests /maintenance-material-requests /stock-transfers /maintenance/technician-stock \
    /maintenance-tickets/1/material-lines; do
    api GET "$feed" >/dev/null 2>&1 || true
  done
  signed_in_server_stop

  local r_dev t_req t_tech
  r_dev=$(short_name maintenanceRequestCustomerDeviceId)
  t_req=$(short_name maintenanceTicketMaintenanceRequestId)
  t_tech=$(short_name maintenanceTicketTechnicianUserId)
  isql_main >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH, "userTechnicianWarehouseId" = $VAN;
UPDATE "warehouse" SET "warehouseBranchId" = $BRANCH, "warehouseIsActive" = TRUE WHERE "warehouseId" IN ($SUPPLY, $VAN);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
DECLARE it INTEGER;
DECLARE r INTEGER;
DECLARE u INTEGER;
BEGIN
  INSERT INTO "iUnit" ("iUnitTxt") VALUES ('bench pcs') RETURNING "iUnitId" INTO :u;
  WHILE (i <= $items) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemUnitSalePrice1", "itemAverageCost")
      VALUES ('MP-' || :i, 'Bench part ' || :i, 20, 5) RETURNING "itemId" INTO :it;
    INSERT INTO "itemUnit" ("itemUnitItemId", "itemUnitUnitId", "itemUnitConvertionRate", "itemUnitIsDefaultSale",
      "itemUnitSalePrice1") VALUES (:it, :u, 1, TRUE, 20);
    INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity", "itemWarehousePlace")
      VALUES (:it, $SUPPLY, 100000000, '');
    i = i + 1;
  END
  i = 1;
  WHILE (i <= $repairs) DO
  BEGIN
    INSERT INTO "maintenanceRequest" ("maintenanceRequestSeq", "maintenanceRequestReceiptNo",
      "maintenanceRequestCustomerId", "$r_dev", "maintenanceRequestStatus", "maintenanceRequestBranchId",
      "maintenanceRequestIsDeleted") VALUES (200000 + :i, 'MR-M' || LPAD(:i, 6, '0'), $customer, $device, 'InRepair',
      $BRANCH, FALSE) RETURNING "maintenanceRequestId" INTO :r;
    INSERT INTO "maintenanceTicket" ("$t_req", "$t_tech", "maintenanceTicketStatus", "maintenanceTicketIsDeleted")
      VALUES (:r, 1, 'InWork', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  read -r FIRST_ITEM FIRST_REPAIR FIRST_TICKET < <(isql_main <<SQL | awk '$1 == "first" {print $2, $3, $4}'
SELECT 'first', (SELECT MIN("itemId") FROM "item" WHERE "itemCode" STARTING WITH 'MP-' AND "itemCode" <> 'MP-0'),
  (SELECT MIN("maintenanceRequestId") FROM "maintenanceRequest" WHERE "maintenanceRequestReceiptNo" STARTING WITH 'MR-M'),
  (SELECT MIN(t."maintenanceTicketId") FROM "maintenanceTicket" t JOIN "maintenanceRequest" r
     ON r."maintenanceRequestId" = t."$t_req" WHERE r."maintenanceRequestReceiptNo" STARTING WITH 'MR-M')
FROM RDB\$DATABASE;
SQL
  )
  [ -n "${FIRST_TICKET:-}" ] || { echo "$(basename "$0"): the bench's parts and repairs were not written" >&2; exit 1; }
}

# The body of a 10-line request on the repair, one of each part from the
# first item id on, 1..10 pieces.
material_request_body() {  # repair first-item
  local k lines=""
  for ((k = 0; k < 10; k++)); do
    lines+="${lines:+,}{\"itemId\":$(($2 + k)),\"qty\":$((k + 1))}"
  done
  printf '{"maintenanceRequestId":%s,"warehouseId":%s,"supplyWarehouseId":%s,"lines":[%s]}' "$1" "$VAN" "$SUPPLY" "$lines"
}

# One request and its Draft transfer; appends "code time" of each call to
# <times>.create and <times>.transfer, a refusal's reply to <times>.refused,
# and prints the transfer id (empty on failure).
material_request_pair() {  # repair first-item times
  local out mr reply="$3.reply"
  out=$(curl -s -o "$reply" -w '%{http_code} %{time_total}' -X POST -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' -d "$(material_request_body "$1" "$2")" "$BASE/maintenance-material-requests")
  echo "$out" >>"$3.create"
  if [[ "$out" != 200\ * || "$(<"$reply")" != *'"id":'* ]]; then { cat "$reply"; echo; } >>"$3.refused"; return 0; fi
  mr=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$reply")
  out=$(curl -s -o "$reply" -w '%{http_code} %{time_total}' -X POST -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' -d '{}' "$BASE/maintenance-material-requests/$mr/stock-transfers")
  echo "$out" >>"$3.transfer"
  if [[ "$out" != 200\ * ]]; then { cat "$reply"; echo; } >>"$3.refused"; return 0; fi
  sed -n 's/.*"stockTransferId":\([0-9]*\).*/\1/p' "$reply"
}

# "ok/all, p50, p99" of the "code time" lines on stdin.
latency_summary() {
  python3 -c "
import sys
rows = [l.split() for l in sys.stdin if l.strip()]
ok = sorted(float(t) for c, t in rows if c == '200')
q = lambda p: ok[min(len(ok) - 1, int(p * len(ok)))] * 1000 if ok else 0
print(f'{len(ok)}/{len(rows)} 200, p50 {q(0.5):.1f} ms, p99 {q(0.99):.1f} ms')
"
}

# The refusals' messages, counted (stderr).
refusal_summary() {
  { cat "$@" 2>/dev/null || true; } | python3 -c "
import sys, json, collections
codes = collections.Counter()
for l in sys.stdin:
    l = l.strip()
    if not l: continue
    try: codes[json.loads(l).get('message', '?')] += 1
    except ValueError: codes[l[:60]] += 1
for c, n in codes.most_common(): print(f'  refused {n}: {c}', file=sys.stderr)
"
}

# With the server stopped: the size of the schema's catalogue (fields,
# indices, record formats; an ALTER adds a format), to tell whether DDL ran.
catalogue_mark() {
  isql_main <<'SQL' | awk '$1 == "catalogue" {print $2, $3, $4}'
SELECT 'catalogue', (SELECT COUNT(*) FROM RDB$RELATION_FIELDS), (SELECT COUNT(*) FROM RDB$INDICES),
  (SELECT COUNT(*) FROM RDB$FORMATS) FROM RDB$DATABASE;
SQL
}

material_requests_main() {
  PORT="${PORT:-18177}"
  CLIENTS="${CLIENTS:-1 8}"
  PAIRS="${PAIRS:-40}"
  LIST_ROWS="${LIST_ROWS:-20000}"
  CONNECTIONS="${CONNECTIONS:-64}"
  THREADS="${THREADS:-4}"
  DURATION="${DURATION:-10s}"
  signed_in_prepare qorvan-server route_statements
  workshop_material_setup 80 8

  # A first pair makes whatever the first request of a database makes.
  start_signed_in
  local warm
  warm=$(material_request_pair "$FIRST_REPAIR" "$FIRST_ITEM" "$TMP/warm")
  [ -n "$warm" ] || { cat "$TMP"/warm.refused >&2; exit 1; }
  signed_in_server_stop
  local before after n i start end summary=""
  before=$(catalogue_mark)
  for n in $CLIENTS; do
    start_signed_in
    rm -f "$TMP"/pair.*
    start=$(date +%s.%N)
    for ((i = 0; i < n; i++)); do
      (
        local k
        for ((k = 0; k < PAIRS; k++)); do
          material_request_pair $((FIRST_REPAIR + i)) $((FIRST_ITEM + 10 * i)) "$TMP/pair.$i" >/dev/null
        done
      ) &
    done
    wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
    end=$(date +%s.%N)
    signed_in_server_stop
    refusal_summary "$TMP"/pair.*.refused
    summary+="$n clients: $(cat "$TMP"/pair.*.transfer 2>/dev/null | awk '$1 == 200' | wc -l) pairs in"
    summary+=" $(python3 -c "print(f'{$end - $start:.1f} s, {$(cat "$TMP"/pair.*.transfer 2>/dev/null | awk '$1 == 200' | wc -l) / ($end - $start):.1f} pairs/s')")"
    summary+=$'\n'"  create:   $(cat "$TMP"/pair.*.create | latency_summary)"
    summary+=$'\n'"  transfer: $(cat "$TMP"/pair.*.transfer 2>/dev/null | latency_summary)"$'\n'
  done
  after=$(catalogue_mark)

  # The list: LIST_ROWS pending requests more over the 8 repairs, none with
  # a transfer yet.
  local m_req m_ticket m_tech m_wh m_supply m_status m_del m_user m_at
  m_req=$(short_name maintenanceMaterialRequestMaintenanceRequestId)
  m_ticket=$(short_name maintenanceMaterialRequestMaintenanceTicketId)
  m_tech=$(short_name maintenanceMaterialRequestTechnicianUserId)
  m_wh=$(short_name maintenanceMaterialRequestWarehouseId)
  m_supply=$(short_name maintenanceMaterialRequestSupplyWarehouseId)
  m_status=$(short_name maintenanceMaterialRequestStatus)
  m_del=$(short_name maintenanceMaterialRequestIsDeleted)
  m_user=$(short_name maintenanceMaterialRequestUserId)
  m_at=$(short_name maintenanceMaterialRequestDateTime)
  isql_main >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 0;
BEGIN
  WHILE (i < $LIST_ROWS) DO
  BEGIN
    INSERT INTO "maintenanceMaterialRequest" ("$m_req", "$m_ticket", "$m_tech", "$m_wh", "$m_supply", "$m_status", "$m_del",
      "$m_user", "$m_at")
      VALUES ($FIRST_REPAIR + MOD(:i, 8), $FIRST_TICKET + MOD(:i, 8), 1, $VAN, $SUPPLY, 'Pending', FALSE, 1, CURRENT_TIMESTAMP);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
  local listed target="/maintenance-material-requests?awaitingExecution=true&pageSize=50"
  start_signed_in
  curl -fs -H "Authorization: Bearer $TOKEN" "$BASE$target" | json_get '"list: totalCount %s, page of %s" % (j["totalCount"], len(j["items"]))'
  # The seed's rows left the kept count's signed rows unfolded (a workshop
  # at work folds them as it goes): the first list queues the fold, and the
  # timings start once a list reads a folded count.
  local fold_start w server
  fold_start=$(date +%s)
  for ((w = 0; w < ${FOLD_WAIT:-120}; w++)); do
    server=$(curl -fs -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "$BASE$target" |
      tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    awk -v t="${server:-1e9}" 'BEGIN {exit !(t < 20)}' && break
    sleep 1
  done
  echo "the seed's signed rows folded within $(( $(date +%s) - fold_start ))s of the first list"
  # The page reads slowly: wrk waits WRK_TIMEOUT for each reply.
  WRK_TIMEOUT="${WRK_TIMEOUT:-30s}"
  local one_rps one_p50 one_p99 timing after
  alone() {  # the Server-Timing median of 5
    for _ in 1 2 3 4 5; do
      curl -s -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "$BASE$target" | sed -n 's/^Server-Timing: app;dur=\([0-9]*\).*/\1/p'
    done | sort -n | sed -n 3p
  }
  timing=$(alone)
  echo "GET $target, 1 connection:"
  CONNECTIONS=1 THREADS=1 signed_in_wrk "$BASE$target"
  one_rps=$RPS one_p50=$P50 one_p99=$P99
  echo "GET $target, $CONNECTIONS connections:"
  signed_in_wrk "$BASE$target"
  # Again once the runs are over: the fold the first lists queued has
  # surely ended by then, which the wait above cannot tell apart.
  after=$(alone)
  signed_in_server_stop
  signed_in_statements "/api/v1$target"
  listed=$(catalogue_mark)

  echo
  echo "material requests: a 10-line request and its Draft transfer per pair"
  printf '%s' "$summary"
  echo "catalogue (fields, indices, formats) before the steady pairs: $before; after: $after"
  echo "list of $LIST_ROWS+ awaiting execution, page of 50: one request alone ${timing:-?} ms before the runs, ${after:-?} ms after them (Server-Timing, median of 5)"
  echo "  1 connection: $one_rps requests/s, p50 $one_p50, p99 $one_p99"
  echo "  $CONNECTIONS connections: $RPS requests/s, p50 $P50, p99 $P99, non-2xx ${NON2XX:-0}, time-outs ${TIMEOUTS:-0}"
  echo "$STATEMENTS"
  echo "catalogue after the list's requests: $listed"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then material_requests_main "$@"; fi
