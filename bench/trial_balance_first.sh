#!/usr/bin/env bash
# The first request of a fresh process, per target: on a kept ledger
# installation (KEEP of bench/ledger_reports.sh, e.g. CARDS=100000
# ENTRIES=500000 SEED_ONLY=1, run once so its sums are folded), each build
# on its own copy of the database, per round and target the server starts,
# signs in, waits WAIT seconds (0: none, the start's read-ahead may still
# run), asks the target once and stops; the median Server-Timing of each
# target over the rounds.
#
#   KEEP=dir BUILDS="/work/main/build build" bench/trial_balance_first.sh <target>...
#
# Settings (environment): ROUNDS (3), WAIT (0), PORT (18099).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILDS="${BUILDS:-build}"
ROUNDS="${ROUNDS:-3}"
WAIT="${WAIT:-0}"
PORT="${PORT:-18099}"
[ -n "${KEEP:-}" ] && [ -f "$KEEP/env.sh" ] || { echo "KEEP must name a kept installation" >&2; exit 2; }
# shellcheck disable=SC1091
. "$KEEP/env.sh"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
WORK="$(mktemp -d)"
trap 'signed_in_server_stop; rm -rf "$WORK"' EXIT

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

n=0
for b in $BUILDS; do
  n=$((n + 1))
  case "$b" in /*) ;; *) b="$ROOT/$b" ;; esac
  mkdir -p "$WORK/$n/data"
  cp "$MAIN" "$WORK/$n/data/QORVANDB.FDB"
  cp "$FILES" "$WORK/$n/data/QORVANDBFILES.FDB"
  for target in "$@"; do
    times=()
    for ((r = 0; r < ROUNDS; r++)); do
      MAIN="$WORK/$n/data/QORVANDB.FDB" FILES="$WORK/$n/data/QORVANDBFILES.FDB" SERVER="$b/bin/qorvan-server"
      signed_in_server_start "$WORK/$n" "$PORT" || exit 1
      signed_in_token "$PORT" || { cat "$WORK/$n/server.log" >&2; exit 1; }
      [ "$WAIT" = 0 ] || sleep "$WAIT"
      h=$(curl -fs -o "$WORK/reply.json" -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$target") ||
        { echo "GET $target failed" >&2; exit 1; }
      times+=("$(echo "$h" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')")
      signed_in_server_stop
    done
    printf '%-40s %-80s first ask median %8s ms (%s)\n' "$b" "GET $target" "$(median "${times[@]}")" "${times[*]}"
  done
done
