#!/usr/bin/env bash
# Every GET list of the subsystems from the core to e-invoicing (1–12) at
# two sizes: for each size in SIZES each bench below seeds its lists at that
# many rows and keeps the installation (KEEP, or SWEEP_KEEP of
# bench/signed_in_server.sh); the real server then starts on it, reads the
# bench's targets and each screen's list in each of its sorts and searched
# (the first reads queue the folds of the kept sums and counts, and of a
# search's count) and stops once it has been idle for a while (at most
# FOLD_WAIT seconds); then bench/sweep_kept.sh
# times every GET row of 1–12 in process, each list sorted by its screen's
# keys each way and searched. Prints one table of the targets: the slowest
# bench's figure at each size, the growth from the first size to the last,
# the statements; flags those over LIMIT_MS at the last size and those that
# grow more than GROWTH times when over NOISE_MS; then the rows that no
# bench timed, with why.
#
#   bench/list_sweep.sh
#   SIZES="1000" BENCHES="masters_large vouchers_list" bench/list_sweep.sh
#   TABLE_ONLY=1 OUT=/tmp/sweep bench/list_sweep.sh
#
# Settings (environment): BUILD (build; its server seeds and settles, never
# rebuilt here), SWEEP_BUILD (BUILD; its report_sweep times), SIZES ("10000 100000"), BENCHES (the list below, the
# most used lists first), OUT (build/list_sweep of this checkout: one
# sweep-<size>.tsv of report_sweep lines per size, the benches' logs and
# list_sweep.log with the time of each step), KEPT_BASE (/tmp/sweep: the
# installations are kept in KEPT_BASE-<bench>-<size> and removed after their
# sweep unless KEEP_DATA=1), FOLD_WAIT (120), PORT_BASE (28300), LIMIT_MS
# (100), GROWTH (2), NOISE_MS (10), SWEEP_SEARCH (10: the search settled and
# timed), TABLE_ONLY (1: no bench run, the table of the lines already in
# OUT).
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
SWEEP_BUILD="${SWEEP_BUILD:-$BUILD}"
case "$SWEEP_BUILD" in /*) ;; *) SWEEP_BUILD="$ROOT/$SWEEP_BUILD" ;; esac
SIZES="${SIZES:-10000 100000}"
OUT="${OUT:-$ROOT/build/list_sweep}"
KEPT_BASE="${KEPT_BASE:-/tmp/sweep}"
FOLD_WAIT="${FOLD_WAIT:-120}"
PORT_BASE="${PORT_BASE:-28300}"
LIMIT_MS="${LIMIT_MS:-100}"
GROWTH="${GROWTH:-2}"
NOISE_MS="${NOISE_MS:-10}"
# The sweep's search, read in the settle too: a search a list keeps the
# count of is kept in the background after its first read.
SEARCH="${SWEEP_SEARCH:-10}"
export SWEEP_SEARCH="$SEARCH"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"

# Each bench's settings at a size ({rows}), short timings where it runs
# load of its own.
declare -A SETTINGS=(
  [sales_invoices_list]="ROWS={rows} DURATION=1s FOLD_WAIT=1 REQUESTS=1"
  [party_list]="PARTIES={rows} REQUESTS=1"
  [warehouse_items]="ROWS={rows}"
  [ledger_reports]="ENTRIES={rows} CARDS={rows} SEED_ONLY=1"
  [vouchers_list]="ROWS={rows}"
  [stock_documents_list]="ROWS={rows}"
  [purchase_lists]="ROWS={rows}"
  [sales_docs_list]="ROWS={rows}"
  [masters_large]="ROWS={rows}"
  [txt_master_list]="ROWS={rows} DURATION=1s"
  [branches_list]="ROWS={rows} DURATION=1s"
  [warehouses_list]="ROWS={rows} DURATION=1s"
  [users_list]="USERS={rows} DURATION=1s"
)
# Benches without a KEEP of their own: the installation is kept by the
# sweep hook of bench/signed_in_server.sh, which times no subsystem here.
SWEEP_KEPT=" party_list txt_master_list branches_list warehouses_list "
BENCHES="${BENCHES:-sales_invoices_list party_list warehouse_items ledger_reports vouchers_list stock_documents_list
  purchase_lists sales_docs_list masters_large txt_master_list branches_list warehouses_list users_list}"

# The server's CPU ticks (user and system).

# The real server on a kept installation: the bench's targets and each
# screen's list in each sort and searched, once, then a wait until the server
# has used no CPU for 5 s (its folds done) or FOLD_WAIT seconds have passed;
# then the searches again and the same wait: a search's count is kept once
# the transactions older than its ask have ended, and the first pass's
# background walks can outlast that wait.
settle() {  # kept folder
  local kept="$1"
  (
    # shellcheck disable=SC1091
    . "$kept/env.sh"
    MAIN="$kept/data/QORVANDB.FDB" FILES="$kept/data/QORVANDBFILES.FDB" SERVER="$BUILD/bin/qorvan-server"
    signed_in_server_start "$kept" "$PORT_BASE" || exit 1
    if ! signed_in_token "$PORT_BASE"; then tail -5 "$kept/server.log" >&2; signed_in_server_stop; exit 1; fi
    read_all() { while read -r t; do
      curl -fs -o /dev/null -m 60 -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT_BASE$t" || true
    done; }
    idle() { signed_in_server_idle "$FOLD_WAIT" 5 0; }
    # Every list the sweep searches: the screens' and the bench's own.
    searches() {
      { sed 's|?.*||' "$kept/targets" 2>/dev/null; cut -f1 "$OUT/screen_sorts.tsv" | sed 's|^|/api/v1|'; } |
        sort -u | sed "s|\$|?search=$SEARCH|"
    }
    {
      [ -f "$kept/targets" ] && cat "$kept/targets"
      while IFS=$'\t' read -r t k; do
        echo "/api/v1$t"
        for s in $k; do echo "/api/v1$t?sortBy=$s&sortDir=asc" "/api/v1$t?sortBy=$s&sortDir=desc"; done
      done <"$OUT/screen_sorts.tsv" | tr ' ' '\n'
      searches
    } | read_all
    first=$(idle)
    searches | read_all
    echo "$first+$(idle)"
    signed_in_server_stop
  )
}

if [ -z "${TABLE_ONLY:-}" ]; then
  for tool in "$BUILD/bin/qorvan-server" "$SWEEP_BUILD/bin/report_sweep"; do
    [ -x "$tool" ] || { echo "missing $tool: build it first" >&2; exit 1; }
  done
  mkdir -p "$OUT"
  python3 "$ROOT/bench/screen_sorts.py" >"$OUT/screen_sorts.tsv"
  for size in $SIZES; do
    : >"$OUT/sweep-$size.tsv"
    i=0
    for b in $BENCHES; do
      i=$((i + 1))
      kept="$KEPT_BASE-$b-$size"
      rm -rf "$kept"
      start=$(date +%s)
      keep=(KEEP="$kept")
      case "$SWEEP_KEPT" in *" $b "*) keep=(SWEEP_OUT=/dev/null SWEEP_FIRST=99 SWEEP_KEEP="$kept") ;; esac
      # shellcheck disable=SC2086
      env ${SETTINGS[$b]//\{rows\}/$size} "${keep[@]}" PORT=$((PORT_BASE + i)) BUILD="$BUILD" \
        "$ROOT/bench/$b.sh" >"$OUT/$b-$size.log" 2>&1
      rc=$?
      seeded=$(date +%s)
      if [ ! -f "$kept/env.sh" ]; then
        echo "$size $b: seeding failed (status $rc) after $((seeded - start)) s; its log: $OUT/$b-$size.log" |
          tee -a "$OUT/list_sweep.log" >&2
        continue
      fi
      waited=$(settle "$kept") || waited="failed"
      settled=$(date +%s)
      BUILD="$SWEEP_BUILD" "$ROOT/bench/sweep_kept.sh" "$kept" "$b" 1 12 >>"$OUT/sweep-$size.tsv" 2>"$OUT/$b-$size.sweep.err" ||
        { echo "$size $b: sweep failed:" >&2; tail -3 "$OUT/$b-$size.sweep.err" >&2; }
      echo "$size $b: seeded $((seeded - start)) s (status $rc), folds $((settled - seeded)) s (idle after" \
        "$waited s), swept $(($(date +%s) - settled)) s, $(grep -c "^$b	" "$OUT/sweep-$size.tsv") lines" |
        tee -a "$OUT/list_sweep.log" >&2
      [ "${KEEP_DATA:-}" = 1 ] || rm -rf "$kept"
    done
  done
fi

# One line per target answered 200: the slowest bench's figure at each size.
read -r -a sizes <<<"$SIZES"
first="${sizes[0]}"
last="${sizes[${#sizes[@]} - 1]}"
files=()
for size in "${sizes[@]}"; do files+=("$OUT/sweep-$size.tsv"); done
echo "| target | $(printf '%s ms | ' "${sizes[@]}")growth | statements | bench | flag |"
echo "|---|$(printf -- '---|%.0s' "${sizes[@]}")---|---|---|---|"
awk -F'\t' -v sizes="$SIZES" -v first="$first" -v last="$last" -v limit="$LIMIT_MS" -v growth="$GROWTH" \
  -v noise="$NOISE_MS" '
  FNR == 1 {s = split(sizes, sz, " "); f++}
  $4 == 200 {k = sz[f] SUBSEP $5; seen[$5] = 1
    if (!(k in ms) || $2 > ms[k]) {ms[k] = $2; st[k] = $3; bn[k] = $1}}
  END {
    for (t in seen) {
      line = "| `" t "` |"
      for (i = 1; i <= s; i++) {k = sz[i] SUBSEP t; line = line " " ((k in ms) ? ms[k] : "–") " |"}
      a = first SUBSEP t; b = last SUBSEP t
      g = (a in ms) && (b in ms) && ms[a] > 0 ? ms[b] / ms[a] : 0
      line = line " " (g ? sprintf("%.2f", g) : "–") " | " ((b in st) ? st[b] : st[a]) " |"
      names = (b in bn) ? bn[b] : bn[a]
      if ((a in bn) && (b in bn) && bn[a] != bn[b]) names = bn[a] " / " bn[b]
      flag = ""
      if ((b in ms) && ms[b] > limit) flag = "over " limit " ms"
      if ((b in ms) && ms[b] > noise && g > growth) flag = flag (flag ? ", " : "") sprintf("grows %.1f×", g)
      printf "%s\t%s %s | %s |\n", ((b in ms) ? ms[b] : ms[a]), line, names, flag
    }
  }' "${files[@]}" | sort -t$'\t' -k1,1 -gr | cut -f2-
echo
echo "flagged at $last rows, slowest first:"
awk -F'\t' -v first="$first" -v limit="$LIMIT_MS" -v growth="$GROWTH" -v noise="$NOISE_MS" '
  FNR == 1 {f++} $4 == 200 {m = f == 1 ? "a" : "b"; k = m SUBSEP $5
    if (!(k in ms) || $2 > ms[k]) {ms[k] = $2; bn[k] = $1}}
  END {for (k in ms) {split(k, p, SUBSEP); if (p[1] != "b") continue; t = p[2]; b = ms[k]
    a = ("a" SUBSEP t) in ms ? ms["a" SUBSEP t] : 0; g = a > 0 ? b / a : 0
    if (b > limit || (b > noise && g > growth)) printf "%s\t  %s ms  %s  (growth %.2f, %s)\n", b, b, t, g, bn[k]}}' \
  "$OUT/sweep-$first.tsv" "$OUT/sweep-$last.tsv" | sort -t$'\t' -k1,1 -gr | cut -f2-
# Rows answered 200 on no bench at the last size: refused (with the answer)
# or skipped (why).
echo
echo "not timed at $last rows:"
awk -F'\t' '$4 == 200 {ok[$6] = 1} $4 != 200 {why[$6] = why[$6] ? why[$6] : ($4 ? $4 " " $7 : $7)}
  END {for (p in why) if (!(p in ok)) print p ": " why[p]}' "$OUT/sweep-$last.tsv" | sort | sed 's/^/  /'
# Lists (rows searched, so they answered items) that stayed under 2 ms in
# every sort and search on every bench at the last size and did not grow:
# no bench fills them at size, so their figures say nothing about it.
echo
echo "lists no bench filled (every sort and search under 2 ms at $last rows, not grown from $first):"
awk -F'\t' 'FNR == 1 {f++} $4 == 200 {k = f SUBSEP $6; if (!(k in ms) || $2 > ms[k]) ms[k] = $2}
  $4 == 200 && index($5, $6 "?search=") == 1 {list[$6] = 1}
  END {for (p in list) {a = ms[1 SUBSEP p] + 0; b = ms[2 SUBSEP p] + 0
    if (b < 2 && b < 1.5 * a + 0.5) print p}}' "$OUT/sweep-$first.tsv" "$OUT/sweep-$last.tsv" | sort |
  tr '\n' ' ' | fold -s -w 100 | sed 's/^/  /'
echo
