#!/usr/bin/env bash
# Posts of material requests' linked transfers over HTTP: POST
# /stock-transfers/:id/post on the real server binary on a fresh
# installation, the set-up of bench/material_requests.sh (a supply store, the
# bench user's van, parts with stock, repairs with an "InWork" ticket each).
# Before the timed runs 8 clients create the 10-line requests and their
# Draft transfers through the routes; each post then moves the stock, puts
# the parts in the technician's custody, approves the request and, the
# ticket being in work, writes its ten material lines, which take the parts
# out of custody again, in one transaction. Runs: 1 client and 8 clients on
# parts of their own, then 8 clients on the same 10 parts: posts/s, p50 and
# p99. The schema's catalogue is compared before and after the steady posts
# (no DDL), and afterwards each technician's custody of each part must be
# its approved request lines less its ticket lines.
#
#   bench/workshop_transfer_post.sh
#
# Settings (environment): BUILD (build), PORT (18178), POSTS (posts per
# client and run, 30).
set -euo pipefail

# shellcheck source=bench/material_requests.sh
. "$(dirname "$0")/material_requests.sh"
PORT="${PORT:-18178}"
POSTS="${POSTS:-30}"

signed_in_prepare qorvan-server
workshop_material_setup 80 8

# The runs' transfers: <run>.<client> lists of transfer ids. Client i works
# on repair i; in "own" runs on parts 10i..10i+9, in "shared" on parts 0..9.
create_transfers() {  # run client first-item
  local k id
  for ((k = 0; k < POSTS; k++)); do
    id=$(material_request_pair $((FIRST_REPAIR + $2)) "$3" "$TMP/set.$2")
    [ -n "$id" ] && echo "$id" >>"$TMP/list.$1.$2"
  done
}
start_signed_in
rm -f "$TMP"/list.* "$TMP"/set.*
warm=$(material_request_pair "$FIRST_REPAIR" "$FIRST_ITEM" "$TMP/warm")
[ -n "$warm" ] || { cat "$TMP/warm.refused" >&2; exit 1; }
curl -fs -o /dev/null -X POST -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d '{}' \
  "$BASE/stock-transfers/$warm/post" || { echo "workshop_transfer_post: the first post failed" >&2; exit 1; }
set_start=$(date +%s.%N)
for ((i = 0; i < 8; i++)); do
  (
    [ "$i" = 0 ] && create_transfers one 0 "$FIRST_ITEM"
    create_transfers own "$i" $((FIRST_ITEM + 10 * i))
    create_transfers shared "$i" "$FIRST_ITEM"
  ) &
done
wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
set_end=$(date +%s.%N)
signed_in_server_stop
refusal_summary "$TMP"/set.*.refused
SETUP="set-up, 8 clients: $(cat "$TMP"/list.* | wc -l) requests with their transfers in $(python3 -c "print(f'{$set_end - $set_start:.1f} s')")"
SETUP+=$'\n'"  create:   $(cat "$TMP"/set.*.create | latency_summary)"
SETUP+=$'\n'"  transfer: $(cat "$TMP"/set.*.transfer | latency_summary)"
BEFORE=$(catalogue_mark)

run() {  # run clients
  local n=$2 i start end posted
  rm -f "$TMP"/post.*
  start=$(date +%s.%N)
  for ((i = 0; i < n; i++)); do
    (
      local id out
      while read -r id; do
        out=$(curl -s -o "$TMP/post.$i.reply" -w '%{http_code} %{time_total}' -X POST -H "Authorization: Bearer $TOKEN" \
          -H 'Content-Type: application/json' -d '{}' "$BASE/stock-transfers/$id/post")
        echo "$out" >>"$TMP/post.$i.times"
        case "$out" in 200\ *) ;; *) { cat "$TMP/post.$i.reply"; echo; } >>"$TMP/post.$i.refused" ;; esac
      done <"$TMP/list.$1.$i"
    ) &
  done
  wait $(jobs -p | grep -v "^$SERVER_PID\$") 2>/dev/null || true
  end=$(date +%s.%N)
  refusal_summary "$TMP"/post.*.refused
  posted=$(cat "$TMP"/post.*.times | awk '$1 == 200' | wc -l)
  echo "$1 parts, $n clients: $(python3 -c "print(f'{$posted / ($end - $start):.1f} posts/s')"), $(cat "$TMP"/post.*.times | latency_summary)"
}
start_signed_in
SUMMARY="$(run one 1)"$'\n'"$(run own 8)"$'\n'"$(run shared 8)"
signed_in_server_stop
AFTER=$(catalogue_mark)

# Each technician's custody of each part against its approved request lines
# (in base units) less its live ticket lines.
s_tech=$(short_name maintenanceTechnicianStockTechnicianUserId)
s_item=$(short_name maintenanceTechnicianStockItemId)
s_qty=$(short_name maintenanceTechnicianStockQty)
s_del=$(short_name maintenanceTechnicianStockIsDeleted)
l_mr=$(short_name maintenanceMaterialRequestLineMaintenanceMaterialRequestId)
l_item=$(short_name maintenanceMaterialRequestLineItemId)
l_unit=$(short_name maintenanceMaterialRequestLineUnitId)
l_qty=$(short_name maintenanceMaterialRequestLineQty)
l_del=$(short_name maintenanceMaterialRequestLineIsDeleted)
m_tech=$(short_name maintenanceMaterialRequestTechnicianUserId)
m_status=$(short_name maintenanceMaterialRequestStatus)
m_del=$(short_name maintenanceMaterialRequestIsDeleted)
t_ticket=$(short_name maintenanceTicketMaterialLineMaintenanceTicketId)
t_item=$(short_name maintenanceTicketMaterialLineItemId)
t_base=$(short_name maintenanceTicketMaterialLineQtyBase)
t_del=$(short_name maintenanceTicketMaterialLineIsDeleted)
k_tech=$(short_name maintenanceTicketTechnicianUserId)
x_mr=$(short_name stockTransferMaintenanceMaterialRequestId)
read -r ROWS DIFFER ISSUED USED HELD APPROVED POSTED < <(isql_main <<SQL | awk '$1 == "custody" {print $2, $3, $4, $5, $6, $7, $8}'
SELECT 'custody', COUNT(*), SUM(IIF(ABS(held - (issued - used)) < 0.000001, 0, 1)), SUM(issued), SUM(used), SUM(held),
  (SELECT COUNT(*) FROM "maintenanceMaterialRequest" WHERE "$m_status" = 'Approved' AND "$m_del" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "stockTransfer" WHERE "stockTransferStatus" = 'Posted' AND "$x_mr" IS NOT NULL)
FROM (
  SELECT tech, item, SUM(held) AS held, SUM(issued) AS issued, SUM(used) AS used FROM (
    SELECT "$s_tech" AS tech, "$s_item" AS item, "$s_qty" AS held, 0 AS issued, 0 AS used
      FROM "maintenanceTechnicianStock" WHERE "$s_del" IS DISTINCT FROM TRUE
    UNION ALL
    SELECT m."$m_tech", l."$l_item", 0, l."$l_qty" * COALESCE(u."itemUnitConvertionRate", 1), 0
      FROM "maintenanceMaterialRequestLine" l
      JOIN "maintenanceMaterialRequest" m ON m."maintenanceMaterialRequestId" = l."$l_mr"
      LEFT JOIN "itemUnit" u ON u."itemUnitId" = l."$l_unit"
      WHERE m."$m_status" = 'Approved' AND m."$m_del" IS DISTINCT FROM TRUE AND l."$l_del" IS DISTINCT FROM TRUE
    UNION ALL
    SELECT t."$k_tech", x."$t_item", 0, 0, x."$t_base"
      FROM "maintenanceTicketMaterialLine" x JOIN "maintenanceTicket" t ON t."maintenanceTicketId" = x."$t_ticket"
      WHERE x."$t_del" IS DISTINCT FROM TRUE) u
  GROUP BY tech, item) g;
SQL
)

echo
echo "linked transfer posts: 10-line transfers of requests on InWork tickets (custody issue and ten ticket lines each)"
echo "$SETUP"
echo "$SUMMARY"
echo "catalogue (fields, indices, formats) before the steady posts: $BEFORE; after: $AFTER"
echo "approved requests ${APPROVED:-?}, posted transfers of a request ${POSTED:-?}"
echo "custody: ${ROWS:-?} technician-part pairs, issued ${ISSUED:-?}, on tickets ${USED:-?}, held ${HELD:-?}; differing from issued less used: ${DIFFER:-?}"
[ "${DIFFER:-1}" = "0" ]
