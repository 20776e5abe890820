#!/usr/bin/env bash
# Every GET list and report of the subsystems from the documents to the
# workshop (13–23) timed on the data of each of their benchmarks: each bench
# below runs with its own seeder at a moderate size and short timings, and
# when it ends (its server stopped) report_sweep times every GET row of
# those subsystems' route tables once warm on its database, in process
# (bench/signed_in_server.sh, SWEEP_OUT). Prints the slowest TOP targets of
# all benches (the slowest bench's figure for each target) with their
# statements, and keeps every line in OUT.
#
#   bench/report_sweep.sh
#   BENCHES="workshop_reports rooms_list" bench/report_sweep.sh
#
# Settings (environment): BUILD (build), BENCHES (the list below), OUT
# (report_sweep.tsv in the build folder), TOP (10), PORT_BASE (28100),
# TABLE_ONLY (1: no bench run, the table of the lines already in OUT),
# LIMIT_MS (200: the workshop's reports and lists, subsystem 22, over it
# are listed and the script ends with status 1).
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUT="${OUT:-$BUILD/report_sweep.tsv}"
TOP="${TOP:-10}"
PORT_BASE="${PORT_BASE:-28100}"
LIMIT_MS="${LIMIT_MS:-200}"

# Each bench's sizes and timings for the sweep (its data, shorter runs).
declare -A SETTINGS=(
  [workshop_reports]="REQUESTS=20000 REPEAT=1 DURATION=2s FOLD_WAIT=120"
  [workshop_board]="REQUESTS=20000 RUN=3 CLIENTS=2 FOLD_WAIT=120 DURATION=2s"
  [material_requests]="CLIENTS=1 PAIRS=2 LIST_ROWS=20000 DURATION=2s"
  [workshop_chain]="DEVICES=20000 DURATION=2s"
  [rooms_list]="DURATION=2s"
  [room_occupancy]="DURATION=2s"
  [reception_turns]="DURATION=2s"
  [doctor_queue]="DURATION=2s"
  [mar_due_doses]="LINES=20000 DURATION=2s"
  [floor_board]="SIZES=200 DURATION=2s"
  [kitchen_board]="DURATION=2s MIXED=2"
  [restaurant_reports]="TASKS=90000 REQUESTS=2"
  [pos_delivery_board]="DURATION=2s"
  [pickup_board]="DURATION=2s"
  [pos_orders]="DURATION=2s"
  [print_queue]="JOBS=2000"
  [dashboard_poll]="SALES=20000 PURCHASES=5000 DURATION=2s"
  [reports_large]="ENTRIES=50000 MOVES=100000 FOLD_WAIT=5 REQUESTS=2"
)
BENCHES="${BENCHES:-workshop_reports workshop_board material_requests workshop_chain rooms_list room_occupancy
  reception_turns doctor_queue mar_due_doses floor_board kitchen_board restaurant_reports pos_delivery_board
  pickup_board pos_orders print_queue dashboard_poll reports_large}"

[ -n "${TABLE_ONLY:-}" ] || cmake --build "$BUILD" --target qorvan-server route_statements report_sweep >/dev/null ||
  exit 1
[ -n "${TABLE_ONLY:-}" ] || : >"$OUT"
i=0
for b in $BENCHES; do
  [ -n "${TABLE_ONLY:-}" ] && break
  i=$((i + 1))
  start=$(date +%s)
  # shellcheck disable=SC2086
  if env ${SETTINGS[$b]:-} PORT=$((PORT_BASE + i)) BUILD="$BUILD" SWEEP_OUT="$OUT" SWEEP_LABEL="$b" \
    "$ROOT/bench/$b.sh" >"$BUILD/report_sweep.$b.log" 2>&1; then
    echo "$b: $(( $(date +%s) - start )) s, $(grep -c "^$b	" "$OUT") targets" >&2
  else
    echo "$b: failed after $(( $(date +%s) - start )) s (its log: $BUILD/report_sweep.$b.log)," \
      "$(grep -c "^$b	" "$OUT") targets" >&2
  fi
done

# The slowest bench's line of each target, slowest first.
echo "| route | ms | statements | bench |"
echo "|---|---|---|---|"
awk -F'\t' '$4 == 200 && (!($5 in ms) || $2 > ms[$5]) {ms[$5] = $2; st[$5] = $3; bn[$5] = $1}
  END {for (t in ms) printf "%s\t%s\t%s\t%s\n", ms[t], t, st[t], bn[t]}' "$OUT" |
  sort -t$'\t' -k1,1 -gr | head -n "$TOP" | awk -F'\t' '{printf "| `%s` | %s | %s | %s |\n", $2, $1, $3, $4}'
over=$(awk -F'\t' '$4 == 200 && $2 > 200 {print $5}' "$OUT" | sort -u | wc -l)
ddl=$(awk -F'\t' '$8 > 0 {print $1 " " $5 " " $8}' "$OUT")
echo
echo "targets over 200 ms: $over; all lines in $OUT"
[ -n "$ddl" ] && printf 'schema DDL on a steady request (bench, target, statements):\n%s\n' "$ddl"
# The workshop's own routes (a line's ninth column; older lines have none):
# their slowest ten and those over the limit, which fail the run.
echo
echo "workshop reports and lists, slowest ten:"
awk -F'\t' '$4 == 200 && $9 == 22 && (!($5 in ms) || $2 > ms[$5]) {ms[$5] = $2; bn[$5] = $1}
  END {for (t in ms) printf "%s\t%s\t%s\n", ms[t], t, bn[t]}' "$OUT" |
  sort -t$'\t' -k1,1 -gr | head -n 10 | awk -F'\t' '{printf "  %s ms  %s  (%s)\n", $1, $2, $3}'
slow=$(awk -F'\t' -v limit="$LIMIT_MS" '$4 == 200 && $9 == 22 && $2 > limit {print $5}' "$OUT" | sort -u)
status=0
if [ -n "$slow" ]; then
  printf 'workshop targets over %s ms: %s\n' "$LIMIT_MS" "$(printf '%s\n' "$slow" | wc -l)"
  status=1
else
  echo "workshop targets over $LIMIT_MS ms: 0"
fi
# Rows answered 200 on no bench: refused (with the answer) or skipped (why).
awk -F'\t' '$4 == 200 {ok[$6] = 1} $4 != 200 {why[$6] = why[$6] ? why[$6] : ($4 ? $4 " " $7 : $7)}
  END {for (p in why) if (!(p in ok)) print p ": " why[p]}' "$OUT" | sort | sed 's/^/  not timed: /'
exit "$status"
