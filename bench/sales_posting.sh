#!/usr/bin/env bash
# Posting sales invoices over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), a currency, a branch, a 15 % tax on the seed chart's output
# VAT card, a cash box with its cash tender, one warehouse and CLIENTS x 10
# items made through the API, stocked by one posted purchase invoice at 6.00
# (so their average cost is 6). Each client of sales_posting_client signs in
# once on a kept connection and creates and posts cash sales of 10 Item
# lines of distinct items (2 at 10.50, tax 15 % exclusive) with one cash
# tender of 241.50: POST /api/v1/sales-invoices, then POST
# /api/v1/sales-invoices/:id/post. N invoices with 1 client, N with CLIENTS
# clients on their own items, N with CLIENTS clients all on the same 10
# items (they queue on the items' on-hand rows). Afterwards every posted
# invoice must have one live entry and 10 movements, no live number may be
# held twice, and the live invoices must be exactly the creates answered
# 200. Last, in process
# (sales_invoice_post): statements per create and per post, and the same
# rows written by plain statements through the database layer.
#
#   bench/sales_posting.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18151)
#   N         invoices per run (default 5000)
#   CLIENTS   clients of the concurrent runs (default 8); a list ("8 32 64")
#             runs each count in turn in every round, so their rates meet
#             the same load
#   ROUNDS    rounds of each concurrent kind, one after the other (default 1)
#   INPROC    invoices of the in-process measure (default 200)
#   KEPT_AB   rounds of the kept tables' cost (default none; the runs above
#             are then left out): in each, the
#             own-items run at the most clients with every trigger of
#             KEPT_TRIGGERS on, with each one off in turn, and with all of
#             them off (the server restarted between, the triggers switched
#             with isql); a rate over the all-on rate is that trigger's cost
#   KEPT_TRIGGERS  the kept tables' triggers the posting fires (default
#             the sales invoice's list count, dashboard and search text
#             index ones, and those of the on-hand rows' counts per
#             warehouse, made by one request of the item list of the
#             warehouse; one not made is left)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18151}"
N="${N:-5000}"
CLIENTS="${CLIENTS:-8}"
ROUNDS="${ROUNDS:-1}"
INPROC="${INPROC:-200}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/sales_posting_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server sales_posting_client sales_invoice_post

signed_in_install "$TMP"
MOST=$(printf '%s\n' $CLIENTS | sort -n | tail -1)
signed_in_client_users "$MOST"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"

cash_sale_masters
cash_sale_stock $((MOST * 10))
# The one-warehouse item list makes its kept counts of the on-hand rows.
if [ "${KEPT_AB:-0}" -gt 0 ]; then curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/items?warehouseId=$WAREHOUSE"; fi
# The list's first search makes its text index, whose trigger every invoice
# written after it runs, as on an installation whose invoices are searched.
curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/sales-invoices?search=SI" && sleep 2

run() {  # clients own|same [body]
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$CURRENCY" "$WAREHOUSE" "$TAX" "$CASH" "$N" \
    "$1" "$2" "$ITEMS" ${3:+"$3"}
}
echo "The documents (ids of this installation):"
echo "  POST /api/v1/sales-invoices $(run 1 own body)"
echo "  POST /api/v1/sales-invoices/:id/post (no body)"
echo "POST /api/v1/sales-invoices + POST /api/v1/sales-invoices/:id/post, 10 lines, embedded database, forced writes on, $(nproc) cores"
SAVED=0
# The kept tables' rounds alone, when asked for.
[ "${KEPT_AB:-0}" -gt 0 ] && KINDS="" || KINDS="own same"
if [ -n "$KINDS" ]; then
  LINE=$(run 1 own) || true
  echo "1 client:                 $LINE"
  SAVED=$(saved_of "$LINE")
fi
for kind in $KINDS; do
  for ((round = 1; round <= ROUNDS; round++)); do
    for clients in $CLIENTS; do
      LOAD=$(cut -d' ' -f1 /proc/loadavg)
      LINE=$(run "$clients" "$kind") || true
      printf 'round %s, %s clients, %-11s (load %s) %s\n' "$round" "$clients" "$kind items:" "$LOAD" "$LINE"
      SAVED=$((SAVED + $(saved_of "$LINE")))
    done
  done
done
KEPT_TRIGGERS="${KEPT_TRIGGERS:-salesInvoice_keptCount salesInvoice_dashboardTally salesInvoice_dashboardDay salesInvoice_dashboardSettled salesInvoiceSearchText_0 itemWarehouseRows_keptCount itemWarehouseStock_keptCount itemWarehouse_pairMark}"
set_triggers() {  # ACTIVE|INACTIVE trigger...
  local state="$1" t
  shift
  { for t in "$@"; do echo "ALTER TRIGGER \"$(short_name "$t")\" $state;"; done; echo "COMMIT;"; } |
    isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null 2>&1 || true
}
for ((round = 1; round <= ${KEPT_AB:-0}; round++)); do
  # shellcheck disable=SC2086
  for off in none $KEPT_TRIGGERS all; do
    signed_in_server_stop
    set_triggers ACTIVE $KEPT_TRIGGERS
    case "$off" in none) ;; all) set_triggers INACTIVE $KEPT_TRIGGERS ;; *) set_triggers INACTIVE "$off" ;; esac
    start_signed_in
    LINE=$(run "$MOST" own) || true
    printf 'kept tables round %s, %s clients, off: %-30s %s\n' "$round" "$MOST" "$off" "$LINE"
    SAVED=$((SAVED + $(saved_of "$LINE")))
  done
done
[ "${KEPT_AB:-0}" -gt 0 ] && { signed_in_server_stop; set_triggers ACTIVE $KEPT_TRIGGERS; }
signed_in_server_stop

CHECKED=0
posted_documents_check salesInvoice || CHECKED=1
shared_numbers_check salesInvoice salesInvoiceDocumentNo salesInvoiceIsDeleted || CHECKED=1
saved_documents_check salesInvoice salesInvoiceIsDeleted "$SAVED" || CHECKED=1
"$BUILD/bin/sales_invoice_post" "$INPROC"
exit "$CHECKED"
