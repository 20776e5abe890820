#!/usr/bin/env bash
# The journal road of two builds against its two-transaction floor, on one
# database, interleaved: each round runs, for build A and then build B, the
# road (two-line manual journals saved and posted over HTTP,
# journal_post_client) at each of CLIENTS, stops that server, and then the
# floor in the road's two transactions (document_floor journal with
# DOCUMENT_FLOOR_SPLIT=1) at the same counts on the same files; each road
# is divided by the floor measured right after it. Each server is timed once
# its start work is done (SETTLE). The load average is shown
# with every run, and the CPU time each takes per entry: the server's from
# the moment its clients are signed in, the floor's while its threads run
# (on a shared machine the rates swing with the load, these much less).
# Last, no live number held twice and the live entries balanced.
#
#   A=/work/main/build B=build bench/journal_road_ab.sh
#
# Settings (environment):
#   A, B     build folders of the two servers (default /work/main/build, build);
#            the clients and the floor are B's
#   PORT     the servers' loopback port (default 18171)
#   N        journals a run (default 2000)
#   CLIENTS  client counts (default "8 32")
#   ROUNDS   rounds (default 3)
#   AENV, BENV  environment assignments for the server of A, of B
#            (e.g. BENV="QORVAN_POOL_PROFILE=server")
#   POOL     "<open> <idle>": both servers run with an installation manifest
#            (install.json, connection type "embedded") that sets the pool to
#            those limits; without it no manifest is written and the servers
#            take the default profile (16 open, 6 idle)
#   SETTLE   the most seconds a started server is given to finish its start
#            work before its road is timed (default 30; 0 times it at once)
#   KEEP     a folder that keeps the installation at the end, with its env.sh
#   TRACE    when set, last a save and a post in process by B's
#            journal_post_statements, with QORVAN_BENCH_TRACE=$TRACE
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
A="${A:-/work/main/build}"
case "$A" in /*) ;; *) A="$ROOT/$A" ;; esac
B="${B:-build}"
case "$B" in /*) ;; *) B="$ROOT/$B" ;; esac
BUILD="$B"
PORT="${PORT:-18171}"
N="${N:-2000}"
CLIENTS="${CLIENTS:-8 32}"
ROUNDS="${ROUNDS:-3}"
SERVER="$A/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server journal_post_client document_floor journal_post_statements
[ -x "$SERVER" ] || { echo "no server in $A" >&2; exit 1; }

signed_in_install "$TMP"
MOST=$(printf '%s\n' $CLIENTS | sort -n | tail -1)
signed_in_client_users "$MOST"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
DEBIT=$(card_id 111)
CREDIT=$(card_id 112)
signed_in_server_stop
if [ -n "${POOL:-}" ]; then
  read -r OPEN IDLE <<<"$POOL"
  printf '{"version":1,"mainDatabase":"%s","filesDatabase":"%s","connectionType":"embedded","dbReady":true,"poolMaxOpenConns":%d,"poolMaxIdleConns":%d}\n' \
    "$MAIN" "$FILES" "$OPEN" "$IDLE" >"$TMP/install.json"
fi

load() { cut -d' ' -f1 /proc/loadavg; }
rate() { sed -nE 's/.*: ([0-9.]+) [a-z ]+\/s.*/\1/p' <<<"$1"; }
TICKS=$(getconf CLK_TCK)
echo "journal road A=$A B=$B against the floor in two transactions, N=$N${POOL:+, pool $POOL}, embedded, forced writes on, $(nproc) cores"
printf '%-5s %-5s %-7s %-6s %10s %10s %7s %12s %12s\n' round build clients load road/s floor/s ratio \
  'road CPU ms' 'floor CPU ms'
declare -A SUM
for ((round = 1; round <= ROUNDS; round++)); do
  for side in A B; do
    if [ "$side" = A ]; then dir=$A assign=${AENV:-}; else dir=$B assign=${BENV:-}; fi
    SERVER="$TMP/server$side"
    printf '#!/bin/sh\nexec env %s "%s/bin/qorvan-server" "$@"\n' "$assign" "$dir" >"$SERVER"
    chmod +x "$SERVER"
    start_signed_in
    # Until the server's start work (its reads ahead and the folds they ask
    # for, over the rows the last floor wrote behind it) is done: a server
    # runs for hours; its start is not the road's.
    waited=$(signed_in_server_idle "${SETTLE:-30}" 2 1)
    [ -z "${VERBOSE:-}" ] || echo "  server $side settled after ${waited} s"
    [ -z "${VERBOSE:-}" ] || grep -iE "pool|manifest" "$TMP/server.log" | head -3
    declare -A ROAD=() LOADS=() CPU=()
    for c in $CLIENTS; do
      LOADS[$c]=$(load)
      rm -f "$TMP/clock"
      BENCH_CLOCK_MARK="$TMP/clock" "$B/bin/journal_post_client" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" \
        "$BRANCH" "$DEBIT" "$CREDIT" "$N" "$c" >"$TMP/road.out" &
      client=$!
      while [ ! -e "$TMP/clock" ] && kill -0 "$client" 2>/dev/null; do sleep 0.01; done
      before=$(signed_in_server_ticks)
      wait "$client" || { cat "$TMP/road.out"; cat "$TMP/server.log" >&2; exit 1; }
      CPU[$c]=$(python3 -c "print(f'{($(signed_in_server_ticks) - $before) * 1000 / $TICKS / $N:.2f}')")
      out=$(cat "$TMP/road.out")
      ROAD[$c]=$(rate "$out")
      [ -z "${VERBOSE:-}" ] || echo "  road $side $c: $out"
    done
    signed_in_server_stop
    for c in $CLIENTS; do
      out=$(cd "$TMP/work" && DOCUMENT_FLOOR_SPLIT=1 QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" \
        QORVAN_INSTALL_DIR="$TMP" QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" \
        QORVAN_ROUTE_POLICY_MODE=off "$B/bin/document_floor" "$MAIN" journal "$c" "$N" "$BRANCH" "$DEBIT" "$CREDIT")
      f=$(rate "$out")
      fcpu=$(sed -nE 's/.*CPU ([0-9.]+) ms each.*/\1/p' <<<"$out")
      [ -z "${VERBOSE:-}" ] || echo "  floor $side $c: $out"
      r=$(python3 -c "print(f'{${ROAD[$c]} / $f:.3f}')")
      SUM[$side.$c]=$(python3 -c "print(${SUM[$side.$c]:-0} + $r)")
      printf '%-5s %-5s %-7s %-6s %10s %10s %7s %12s %12s\n' "$round" "$side" "$c" "${LOADS[$c]}" "${ROAD[$c]}" "$f" \
        "$r" "${CPU[$c]}" "$fcpu"
    done
  done
done
for c in $CLIENTS; do
  echo "mean ratio at $c clients: A $(python3 -c "print(f'{${SUM[A.$c]} / $ROUNDS:.3f}')")," \
    "B $(python3 -c "print(f'{${SUM[B.$c]} / $ROUNDS:.3f}')")"
done

CHECKED=0
shared_numbers_check journalEntry journalEntryDocumentNo journalEntryIsDeleted \
  "\"journalEntrySourceType\" = 'Manual'" || CHECKED=1
live_entries_check || CHECKED=1
if [ -n "${TRACE:-}" ]; then
  (cd "$TMP/work" && QORVAN_BENCH_TRACE="$TRACE" QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" \
    QORVAN_INSTALL_DIR="$TMP" QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" \
    QORVAN_ROUTE_POLICY_MODE=off "$B/bin/journal_post_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" \
    "$BRANCH" "$DEBIT" "$CREDIT" 200 2>&1 | tail -60)
fi
[ -z "${KEEP:-}" ] || signed_in_keep "$KEEP"
exit "$CHECKED"
