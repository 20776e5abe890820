#!/usr/bin/env bash
# GET targets on a kept installation (the KEEP folder of a list or ledger
# bench), two builds interleaved: each build serves its own copy of the
# database (what one build makes, an index or a fold, stays out of the
# other's figures); each round starts A's server, warms each target once,
# times REQUESTS requests of each, stops it, then does the same with B. The
# figure of a target is the median of its Server-Timing over every round,
# beside the load average read at each round's start.
#
#   KEEP=/tmp/ledger100k BASE_BUILD=/work/main/build bench/route_ab.sh /api/v1/journals/suggest-code ...
#
# Settings (environment):
#   KEEP        the kept installation (its env.sh names the database pair
#               and the sign-in)
#   BUILD       build B (default: build); BASE_BUILD build A (none: B alone)
#   ROUNDS      rounds (default 3); REQUESTS timed requests per target and
#               round (default 5); PORT (default 18099)
#   WAIT        seconds after each start before the timing, for the folds
#               the first requests queue (default 5)
#   PREPARE     seconds of a first untimed round (default 0: none), for a
#               database seeded but never read: its first reads queue the
#               folds of the kept sums and counts
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BASE_BUILD="${BASE_BUILD:-}"
case "$BASE_BUILD" in /* | "") ;; *) BASE_BUILD="$ROOT/$BASE_BUILD" ;; esac
ROUNDS="${ROUNDS:-3}"
REQUESTS="${REQUESTS:-5}"
PORT="${PORT:-18099}"
WAIT="${WAIT:-5}"
PREPARE="${PREPARE:-0}"
[ -n "${KEEP:-}" ] && [ -f "$KEEP/env.sh" ] || { echo "KEEP must name a kept installation" >&2; exit 2; }
[ "$#" -gt 0 ] || { echo "usage: KEEP=dir bench/route_ab.sh <target>..." >&2; exit 2; }
# shellcheck disable=SC1091
. "$KEEP/env.sh"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"

WORK="$(mktemp -d)"
trap 'signed_in_server_stop; rm -rf "$WORK"' EXIT
LABELS=(B)
[ -n "$BASE_BUILD" ] && LABELS=(A B)
declare -A BIN=([A]="$BASE_BUILD/bin/qorvan-server" [B]="$BUILD/bin/qorvan-server")
for l in "${LABELS[@]}"; do
  mkdir -p "$WORK/$l/data"
  cp "$MAIN" "$WORK/$l/data/QORVANDB.FDB"
  cp "$FILES" "$WORK/$l/data/QORVANDBFILES.FDB"
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

declare -A TIMES
LOADS=()
for ((round = 0; round <= ROUNDS; round++)); do
  if [ "$round" = 0 ] && [ "$PREPARE" = 0 ]; then continue; fi
  for l in "${LABELS[@]}"; do
    [ "$round" = 0 ] || LOADS+=("$(cut -d' ' -f1 /proc/loadavg)")
    MAIN="$WORK/$l/data/QORVANDB.FDB" FILES="$WORK/$l/data/QORVANDBFILES.FDB" SERVER="${BIN[$l]}"
    signed_in_server_start "$WORK/$l" "$PORT" || exit 1
    if ! signed_in_token "$PORT"; then cat "$WORK/$l/server.log" >&2; exit 1; fi
    for t in "$@"; do curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$t" || true; done
    if [ "$round" = 0 ]; then sleep "$PREPARE"; signed_in_server_stop; continue; fi
    sleep "$WAIT"
    for t in "$@"; do
      for ((r = 0; r < REQUESTS; r++)); do
        s=$(curl -fs -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$t" | tr -d '\r' |
          sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p') ||
          { echo "$l: GET $t failed" >&2; tail -5 "$WORK/$l/server.log" >&2; exit 1; }
        TIMES["$l $t"]+="${s:-0} "
      done
    done
    signed_in_server_stop
  done
done

echo "rounds $ROUNDS x $REQUESTS requests; load average (1 min) at each start: ${LOADS[*]}"
for t in "$@"; do
  line=$(printf '%-90s' "GET $t")
  for l in "${LABELS[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${TIMES["$l $t"]})
    line+=$(printf '  %s %8.1f ms' "$l" "$m")
    eval "M_$l=$m"
  done
  if [ -n "$BASE_BUILD" ]; then line+=$(awk -v a="$M_A" -v b="$M_B" 'BEGIN {printf "  B/A %.3f", (a > 0 ? b / a : 0)}'); fi
  echo "$line"
done
