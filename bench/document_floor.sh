#!/usr/bin/env bash
# The document roads against their floor, on one database: the real server
# on a fresh installation (bench/signed_in_server.sh: embedded pair, forced
# writes on), set up as bench/sales_posting.sh and bench/journal_post.sh do.
# Each round runs the road (A) and then, the server stopped, the floor (B)
# on the same files, so that ROUNDS=2 gives A/B/A/B:
#   A  cash sales of 10 lines (sales_posting_client, own items) and two-line
#      manual journals (journal_post_client), each with 1 and CLIENTS clients,
#      N documents a run, save then post over HTTP;
#   B  the same rows by plain prepared statements, one committed transaction
#      a document, from 1 and CLIENTS threads (document_floor); then the same
#      rows in the road's two transactions (the document as Draft, then its
#      post), the least a road of two requests can pay.
# Each round prints the rates, the ratio road / floor and how far the two
# transactions alone fall below the floor. Afterwards every
# posted invoice (road and floor) must have one entry and 10 movements, no
# live number be held twice and the posted entries balance; last, in process
# on the filled database, a journal's save and post by purpose
# (journal_post_statements, QORVAN_BENCH_TRACE=1 for each text) and, on a
# fresh installation, a cash sale's create and post (sales_invoice_post).
#
#   bench/document_floor.sh
#
# Settings (environment):
#   BUILD    build folder (default: build)
#   PORT     the server's loopback port (default 18163)
#   N        documents per run (default 1000)
#   CLIENTS  clients and threads of the concurrent runs (default 8)
#   ROUNDS   road and floor rounds (default 2)
#   KINDS    "sale journal" (default) or one of them
#   INPROC   invoices of the in-process count (default 50; 0: none)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18163}"
N="${N:-1000}"
CLIENTS="${CLIENTS:-8}"
ROUNDS="${ROUNDS:-2}"
KINDS="${KINDS:-sale journal}"
INPROC="${INPROC:-50}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server sales_posting_client journal_post_client document_floor journal_post_statements \
  sales_invoice_post

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
cash_sale_masters
cash_sale_stock $((CLIENTS * 10))
DEBIT=$(card_id 111)
CREDIT=$(card_id 112)

with_env() {  # command...: the server's environment, in its folder
  (cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off "$@")
}
road() {  # kind clients
  if [ "$1" = sale ]; then
    "$BUILD/bin/sales_posting_client" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$CURRENCY" \
      "$WAREHOUSE" "$TAX" "$CASH" "$N" "$2" own "$ITEMS"
  else
    "$BUILD/bin/journal_post_client" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$DEBIT" "$CREDIT" \
      "$N" "$2"
  fi
}
floor() {  # kind threads
  if [ "$1" = sale ]; then
    with_env "$BUILD/bin/document_floor" "$MAIN" sale "$2" "$N" "$BRANCH" "$CURRENCY" "$WAREHOUSE" "$TAX" "$CASH" \
      own "$ITEMS"
  else
    with_env "$BUILD/bin/document_floor" "$MAIN" journal "$2" "$N" "$BRANCH" "$DEBIT" "$CREDIT"
  fi
}
rate() { sed -nE 's/.*: ([0-9.]+) [a-z ]+\/s.*/\1/p' <<<"$1"; }

echo "road (save + post over HTTP) and floor (plain statements, one transaction), embedded, forced writes on," \
  "$(nproc) cores"
declare -A ROAD
for ((round = 1; round <= ROUNDS; round++)); do
  [ -n "${SERVER_PID:-}" ] || start_signed_in
  echo "round $round A (load $(cut -d' ' -f1 /proc/loadavg))"
  for kind in $KINDS; do
    for c in 1 "$CLIENTS"; do
      out=$(road "$kind" "$c") || { echo "$out"; cat "$TMP/server.log" >&2; exit 1; }
      ROAD[$kind.$c]=$(rate "$out")
      echo "  road  $kind, $c: $out"
    done
  done
  signed_in_server_stop
  echo "round $round B (load $(cut -d' ' -f1 /proc/loadavg))"
  for kind in $KINDS; do
    for c in 1 "$CLIENTS"; do
      out=$(floor "$kind" "$c")
      f=$(rate "$out")
      echo "  floor $kind, $c: $out"
      out=$(DOCUMENT_FLOOR_SPLIT=1 floor "$kind" "$c")
      f2=$(rate "$out")
      echo "  floor $kind, $c, $out"
      echo "  ratio $kind, $c: road ${ROAD[$kind.$c]}/s, floor $f/s: $(python3 -c "print(f'{${ROAD[$kind.$c]} / $f:.3f}')")x;" \
        "the floor in two transactions $f2/s: $(python3 -c "print(f'{$f2 / $f:.3f}')")x, the road $(python3 -c "print(f'{${ROAD[$kind.$c]} / $f2:.3f}')")x of it"
    done
  done
done

CHECKED=0
posted_documents_check salesInvoice || CHECKED=1
shared_numbers_check salesInvoice salesInvoiceDocumentNo salesInvoiceIsDeleted || CHECKED=1
shared_numbers_check journalEntry journalEntryDocumentNo journalEntryIsDeleted \
  "\"journalEntrySourceType\" = 'Manual'" || CHECKED=1
live_entries_check || CHECKED=1

if [[ " $KINDS " == *" journal "* ]]; then
  with_env "$BUILD/bin/journal_post_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$DEBIT" \
    "$CREDIT" 200 2>&1 | grep -E 'statements|^ +[0-9]+ +\['
fi
if [[ " $KINDS " == *" sale "* ]] && [ "$INPROC" -gt 0 ]; then
  "$BUILD/bin/sales_invoice_post" "$INPROC" | grep -E 'statements|by kind|ratio'
fi
exit "$CHECKED"
