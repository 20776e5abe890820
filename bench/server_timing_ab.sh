#!/usr/bin/env bash
# GET targets timed by the server's own Server-Timing on an installation a
# bench kept (SWEEP_KEEP of bench/signed_in_server.sh), for two or more
# builds in turn: each round starts each build's server on the same
# database, signs in, and asks each target once to warm it and REQUESTS
# times more; prints the median of each (ms, whole milliseconds as the
# header carries them), a line per round, build and target, then the
# median over the rounds.
#
#   KEEP=/tmp/kept BUILDS="/work/main/build build" bench/server_timing_ab.sh /api/v1/items "/api/v1/items?sortBy=txt"
#
# Settings (environment): KEEP (required), BUILDS (required), ROUNDS (3),
# REQUESTS (5), PORT (18400), KEEPS (one kept copy per build, in the order of
# BUILDS, for a build whose schema steps make indexes the other would read:
# copies of KEEP made before either build ran on it).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names a kept installation}" "${BUILDS:?BUILDS names the build folders}"
ROUNDS="${ROUNDS:-3}"
REQUESTS="${REQUESTS:-5}"
PORT="${PORT:-18400}"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
# shellcheck disable=SC1091
. "$KEEP/env.sh"
MAIN="$KEEP/data/QORVANDB.FDB"
FILES="$KEEP/data/QORVANDBFILES.FDB"
OUT="$(mktemp)"
trap 'signed_in_server_stop; rm -f "$OUT"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "-")}'; }

read -r -a KEPT <<<"${KEEPS:-}"
for ((round = 1; round <= ROUNDS; round++)); do
  side=0
  for build in $BUILDS; do
    case "$build" in /*) ;; *) build="$ROOT/$build" ;; esac
    SERVER="$build/bin/qorvan-server"
    kept="${KEPT[$side]:-$KEEP}"
    side=$((side + 1))
    MAIN="$kept/data/QORVANDB.FDB" FILES="$kept/data/QORVANDBFILES.FDB"
    signed_in_server_start "$kept" "$PORT" || exit 1
    signed_in_token "$PORT" || { cat "$kept/server.log" >&2; exit 1; }
    for target in "$@"; do
      for ((i = 0; i <= REQUESTS; i++)); do
        ms=$(curl -s -o /dev/null -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$target" |
          sed -n 's/^Server-Timing: app;dur=\([0-9]*\).*/\1/Ip' | head -1)
        [ "$i" -gt 0 ] && echo "${ms:-?}"
      done | median | while read -r m; do
        printf '%s\t%s\t%s\t%s\n' "$round" "$build" "$target" "$m" | tee -a "$OUT"
      done
    done
    signed_in_server_stop
  done
done
echo
echo "median over $ROUNDS rounds (ms), load: $(uptime | sed 's/.*load average: //')"
for target in "$@"; do
  line="$target"
  for build in $BUILDS; do
    case "$build" in /*) ;; *) build="$ROOT/$build" ;; esac
    line+="	$(awk -F'\t' -v b="$build" -v t="$target" '$2 == b && $3 == t {print $4}' "$OUT" | median)"
  done
  echo "$line"
done
