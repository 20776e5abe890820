#!/usr/bin/env bash
# Posting purchase invoices over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), a currency, a branch, a vendor with its managed card, one
# warehouse and CLIENTS x 10 items made through the API. Each client of
# purchase_posting_client signs in once on a kept connection and posts
# invoices of 10 lines (2 at 10.50): POST /api/v1/purchase-invoices, then
# POST /api/v1/purchase-invoices/:id/post. N invoices with 1 client, N with
# CLIENTS clients on their own items, N with CLIENTS clients all on the same
# 10 items (they queue on the items' locks). Afterwards every posted invoice
# must have one live entry and 10 movements.
#
#   bench/purchase_posting.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18149)
#   N         invoices per run (default 300)
#   CLIENTS   clients of the concurrent runs (default 8)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18149}"
N="${N:-300}"
CLIENTS="${CLIENTS:-8}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/purchase_posting_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server purchase_posting_client

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"

CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
VENDOR=$(api POST '/accounts?type=1' '{"txt":"Bench vendor","code":"V-001"}' | json_get 'j["item"]["id"]')
WAREHOUSE=$(api POST /warehouses '{"txt":"Bench store"}' | json_get 'j["item"]["id"]')
ITEMS=""
for ((i = 1; i <= CLIENTS * 10; i++)); do
  id=$(api POST /items "{\"txt\":\"Bench item $i\",\"code\":\"P-$i\"}" | json_get 'j["item"]["id"]')
  ITEMS="${ITEMS:+$ITEMS,}$id"
done
if [ -z "${VENDOR:-}" ] || [ -z "${WAREHOUSE:-}" ] || [ "$(tr ',' '\n' <<<"$ITEMS" | wc -l)" -ne $((CLIENTS * 10)) ]; then
  echo "set-up failed: vendor ${VENDOR:-none}, warehouse ${WAREHOUSE:-none}, items ${ITEMS:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

run() {  # clients own|same
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$VENDOR" "$BRANCH" "$CURRENCY" "$WAREHOUSE" "$N" "$1" "$2" "$ITEMS"
}
echo "POST /api/v1/purchase-invoices + POST /api/v1/purchase-invoices/:id/post, 10 lines, embedded database, forced writes on, $(nproc) cores"
echo "1 client:                 $(run 1 own)"
echo "$CLIENTS clients, own items:  $(run "$CLIENTS" own)"
echo "$CLIENTS clients, same items: $(run "$CLIENTS" same)"
signed_in_server_stop

posted_documents_check purchaseInvoice
