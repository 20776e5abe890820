#!/usr/bin/env bash
# The journal list paged at random in every sort of its screen, each way, on
# a kept ledger installation (KEEP of bench/ledger_reports.sh, e.g. seeded
# with ENTRIES=500000 SEED_ONLY=1), against the real server on a copy of its
# database: first each sort once and FOLD_WAIT seconds for the folds they
# queue, then wrk with bench/journal_sorted_pages.lua at CONNECTIONS
# connections for SOAK seconds while the server's resident memory is read
# every SOAK / 6 seconds, and once more 30 s after. Fails when the last
# reading in the run is over the one at a third of it by more than 20 % and
# 32 MB, as the invoice soak of bench/sales_invoices_list.sh does.
#
#   KEEP=/tmp/ledger500k bench/journal_pages_soak.sh
#
# Settings (environment):
#   KEEP         the kept installation (its env.sh names the database pair
#                and the sign-in)
#   BUILD        build folder whose bin/qorvan-server is used (default: build)
#   PORT         the server's loopback port (default 18096)
#   SOAK         seconds of random pages (default 180)
#   CONNECTIONS  wrk connections (default 64)
#   PAGES        the highest page asked for (default 10000: 500,000 entries)
#   SORTS        the sorts asked for, words apart (default: every sort of the screen)
#   FOLD_WAIT    seconds after the first pages (default 20)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18096}"
SOAK="${SOAK:-180}"
CONNECTIONS="${CONNECTIONS:-64}"
SERVER="$BUILD/bin/qorvan-server"
[ -n "${KEEP:-}" ] && [ -f "$KEEP/env.sh" ] || { echo "KEEP must name a kept installation" >&2; exit 2; }
# shellcheck disable=SC1091
. "$KEEP/env.sh"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"

WORK="$(mktemp -d)"
trap 'signed_in_server_stop; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"
cp "$MAIN" "$WORK/data/QORVANDB.FDB"
cp "$FILES" "$WORK/data/QORVANDBFILES.FDB"
MAIN="$WORK/data/QORVANDB.FDB" FILES="$WORK/data/QORVANDBFILES.FDB"
signed_in_server_start "$WORK" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$WORK/server.log" >&2; exit 1; fi
BASE="http://127.0.0.1:$PORT/api/v1"
for s in id docDate documentNo status sourceType debitTotal creditTotal; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/journals?pageSize=50&sortBy=$s"
done
sleep "${FOLD_WAIT:-20}"

THREADS=4 WRK_SCRIPT="$ROOT/bench/journal_sorted_pages.lua" signed_in_soak "$BASE/journals" "$WORK/soak.txt"
sleep 30
echo "journal pages sorted at random for ${SOAK}s, $CONNECTIONS connections: ${RPS} requests/s, p99 ${P99}" \
  "${NON2XX:+non-2xx $NON2XX, }timeout ${TIMEOUTS:-0}; resident MB before and every $((SOAK / 6)) s: $READINGS;" \
  "peak $PEAK MB; 30 s after: $(signed_in_rss) MB"
if [ "$CLIMBING" = 1 ]; then
  echo "resident memory grew while paging: ${READINGS% } MB" >&2
  exit 1
fi
