#!/usr/bin/env bash
# The ledger reports over a journal of 100 000 lines: 50 000 balanced
# two-line entries over 500 cards, dated through 2025, against the real
# server binary on a fresh installation (bench/signed_in_server.sh). One card
# takes the credit line of every fifth entry, so its statement walks 10 000
# lines. The first report through the API makes the chart and the journal
# tables; the entries are then written with isql while the server is
# stopped, as the shared journal writer would write them.
#
# For each target: one warm-up, then the median of REQUESTS timed requests,
# as the client sees it (curl) and as the server reports it (Server-Timing).
#
#   bench/ledger_reports.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18097)
#   REQUESTS    timed requests per target (default 10)
#   ENTRIES     two-line entries written (default 50000); CARDS cards (500)
#   BASE_BUILD  a second build folder measured first on the same database
#               (A/B in one run: each target's server median, B over A)
#   FOLD_WAIT   seconds after the first trial balance and journal list, for
#               the background folds of the kept card sums and list counts
#               (default 15)
#   KEEP        a folder that keeps the installation afterwards (env.sh
#               holds its passwords and sign-in), for a closer look with
#               isql or bench/route_ab.sh; SEED_ONLY=1 keeps it seeded and
#               measures nothing
#
# The trial balance over all time, a month, a range with a page, a range
# inside one month, a range across years (the kept years between its ends)
# and a single day.
#
# Besides the reports, the journal list: GET /journals page 1 of 50 in its
# default order, newest first, by date both ways, by number and for one
# month.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
REQUESTS="${REQUESTS:-10}"
ENTRIES="${ENTRIES:-50000}"
CARDS="${CARDS:-500}"
FOLD_WAIT="${FOLD_WAIT:-15}"
BASE_BUILD="${BASE_BUILD:-}"
case "$BASE_BUILD" in /* | "") ;; *) BASE_BUILD="$ROOT/$BASE_BUILD" ;; esac
SERVER="$BUILD/bin/qorvan-server"
# An all reply holds at most 10,000 rows: a larger chart is read a page at a time.
ALL=all=1
if [ "$CARDS" -gt 10000 ]; then ALL=pageSize=50; fi

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
if ! curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/reports/trial-balance" >/dev/null; then
  echo "the first report was refused" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
CREATE TABLE "benchCard" ("n" INTEGER NOT NULL PRIMARY KEY, "id" INTEGER);
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE card INTEGER;
  DECLARE entry INTEGER;
  DECLARE debitCard INTEGER;
  DECLARE creditCard INTEGER;
  DECLARE amount DECIMAL(18,6);
BEGIN
  WHILE (i < $CARDS) DO
  BEGIN
    INSERT INTO "accountCard" ("accountCardCode", "accountCardTxt", "accountCardIsActive", "accountCardType",
      "accountCardIsDeleted", "accountCardUserId")
      VALUES ('B-' || LPAD(:i, 3, '0'), 'Bench card ' || :i, TRUE, 'detail', FALSE, 1)
      RETURNING "accountCardId" INTO :card;
    INSERT INTO "benchCard" ("n", "id") VALUES (:i, :card);
    i = i + 1;
  END
  i = 0;
  WHILE (i < $ENTRIES) DO
  BEGIN
    SELECT "id" FROM "benchCard" WHERE "n" = MOD(:i, $CARDS - 1) INTO :debitCard;
    IF (MOD(:i, 5) = 0) THEN
      SELECT "id" FROM "benchCard" WHERE "n" = $CARDS - 1 INTO :creditCard;
    ELSE
      SELECT "id" FROM "benchCard" WHERE "n" = MOD(:i + 1, $CARDS - 1) INTO :creditCard;
    amount = 100 + MOD(:i, 997) + 0.123456;
    INSERT INTO "journalEntry" ("journalEntryDocumentNo", "journalEntryDate", "journalEntrySourceType",
      "journalEntrySourceId", "journalEntryNotes", "journalEntryDebitTotal", "journalEntryCreditTotal",
      "journalEntryIsDeleted", "journalEntryUserId", "journalEntryStatus")
      VALUES ('JV-' || :i, DATEADD(:i * 631 SECOND TO TIMESTAMP '2025-01-01 00:00:00'), 'manualJournal', :i,
        'Bench entry', :amount, :amount, FALSE, 1, 'Posted')
      RETURNING "journalEntryId" INTO :entry;
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId", "journalEntryLineDebit",
      "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder", "journalEntryLineIsDeleted",
      "journalEntryLineUserId")
      VALUES (:entry, :debitCard, :amount, 0, 'Debit', 1, FALSE, 1);
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId", "journalEntryLineDebit",
      "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder", "journalEntryLineIsDeleted",
      "journalEntryLineUserId")
      VALUES (:entry, :creditCard, 0, :amount, 'Credit', 2, FALSE, 1);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
HOT=$(echo "SELECT 'hot=' || \"id\" FROM \"benchCard\" WHERE \"n\" = $((CARDS - 1));" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | sed -n 's/.*hot=\([0-9]*\).*/\1/p')

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

declare -A RESULT
measure() {  # label target
  local label="$1" target="$2" r headers client server clients=() servers=()
  for ((r = 0; r < REQUESTS + 1; r++)); do
    headers=$(curl -fs -o "$TMP/reply.json" -D - -w 'client=%{time_total}\n' -H "Authorization: Bearer $TOKEN" \
      "http://127.0.0.1:$PORT$target") || { echo "GET $target failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
    client=$(echo "$headers" | sed -n 's/^client=\([0-9.]*\)/\1/p' | awk '{printf "%.1f", $1 * 1000}')
    server=$(echo "$headers" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    if [ "$r" -gt 0 ]; then clients+=("$client"); servers+=("${server:-0}"); fi
  done
  local total med
  total=$(sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p' "$TMP/reply.json")
  med=$(median "${servers[@]}")
  RESULT["$label $target"]="$med"
  printf '%-4s %-74s rows %6s  client median %8s ms  server median %8s ms\n' "$label" "GET $target" "$total" \
    "$(median "${clients[@]}")" "$med"
}

TARGETS=(
  "/api/v1/reports/trial-balance?$ALL"
  "/api/v1/reports/trial-balance?$ALL&from=2025-06-01&to=2025-06-30"
  "/api/v1/reports/trial-balance?from=2025-03-15&to=2025-09-20&pageSize=50&page=2"
  "/api/v1/reports/trial-balance?from=2025-02-10&to=2025-02-20"
  "/api/v1/reports/trial-balance?$ALL&from=2026-03-15&to=2031-09-20"
  "/api/v1/reports/trial-balance?$ALL&from=2027-07-09&to=2027-07-09"
  "/api/v1/journals?pageSize=50"
  "/api/v1/journals?pageSize=50&sortBy=id&sortDir=desc"
  "/api/v1/journals?pageSize=50&sortBy=docDate&sortDir=desc"
  "/api/v1/journals?pageSize=50&sortBy=docDate"
  "/api/v1/journals?pageSize=50&sortBy=documentNo"
  "/api/v1/journals?pageSize=50&from=2025-06-01&to=2025-06-30&sortBy=docDate&sortDir=desc"
  "/api/v1/journals?pageSize=50&page=200"
)

run_build() {  # label server
  SERVER="$2"
  signed_in_server_start "$TMP" "$PORT" || exit 1
  if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
  local first
  first=$(curl -fs -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $TOKEN" \
    "http://127.0.0.1:$PORT/api/v1/reports/trial-balance?$ALL")
  # The first list queues the fold of its kept counts, as the trial balance
  # does for the card sums.
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/journals?pageSize=50"
  echo "$1: first trial balance after the start ${first}s; waiting ${FOLD_WAIT}s for the folds"
  sleep "$FOLD_WAIT"
  for t in "${TARGETS[@]}"; do measure "$1" "$t"; done
  measure "$1" "/api/v1/reports/account-statement?accountCardId=$HOT"
  echo "$1: server peak resident memory $(grep VmHWM "/proc/$SERVER_PID/status" | awk '{print $2, $3}')"
  signed_in_server_stop
}

keep_installation() {
  if [ -n "${KEEP:-}" ]; then
    mkdir -p "$KEEP" && cp -r "$TMP/." "$KEEP/" &&
      printf 'MAIN=%q FILES=%q DBPASS=%q USERNAME=%q PASSWORD=%q IDENTITY_KEY=%q\n' "$KEEP/${MAIN#"$TMP/"}" \
        "$KEEP/${FILES#"$TMP/"}" "$DBPASS" "$USERNAME" "$PASSWORD" "$IDENTITY_KEY" >"$KEEP/env.sh"
  fi
}

echo "journal: $ENTRIES entries, $((ENTRIES * 2)) lines over $CARDS cards; statement card $HOT"
if [ "${SEED_ONLY:-}" = 1 ]; then keep_installation; exit 0; fi
if [ -n "$BASE_BUILD" ]; then run_build A "$BASE_BUILD/bin/qorvan-server"; fi
run_build B "$BUILD/bin/qorvan-server"
if [ -n "$BASE_BUILD" ]; then
  echo "B over A (server medians):"
  for t in "${TARGETS[@]}"; do
    a="${RESULT["A $t"]}" b="${RESULT["B $t"]}"
    awk -v a="$a" -v b="$b" -v t="$t" 'BEGIN {printf "  %-74s %9.1f -> %8.1f ms  x%.3f\n", t, a, b, (a > 0 ? b / a : 0)}'
  done
fi
keep_installation
