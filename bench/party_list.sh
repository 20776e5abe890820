#!/usr/bin/env bash
# Pages of 10 000 customers: GET /api/v1/accounts?type=2&pageSize=10000
# and the first page of 50 (pageSize=50), against the real server binary on a fresh installation
# (bench/signed_in_server.sh) holding 10 000 customers, each with its own
# managed card under "113" and an opening-balance journal of two lines.
# The first customer is created through the API (it makes the tables); the
# other 9 999 are written with isql while the server is stopped, as the API
# would write them. Reports the server time of each request (Server-Timing)
# and, once the server has stopped again, the statements one such request
# runs (bench/route_statements, in process on the same database).
#
#   bench/party_list.sh
#
# Settings (environment):
#   KEEP        keep the seeded installation and its targets there, time nothing
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18096)
#   REQUESTS    timed requests (default 5)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18096}"
REQUESTS="${REQUESTS:-5}"
PARTIES="${PARTIES:-10000}"
# BASE_BUILD: a second build folder timed first on the same database, over
# the first page and its sorts by name and by balance (A/B in one run).
BASE_BUILD="${BASE_BUILD:-}"
SERVER="$BUILD/bin/qorvan-server"
TARGET="/api/v1/accounts?type=2&pageSize=$PARTIES"
PAGE="/api/v1/accounts?type=2&pageSize=50"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
if ! curl -fs -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" \
  -d '{"txt":"Customer 1","code":"C-001","openingBalance":25,"openingBalanceSide":"debit"}' \
  "$BASE/accounts?type=2" >/dev/null; then
  echo "the first customer was refused" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 2;
  DECLARE parent INTEGER;
  DECLARE opening INTEGER;
  DECLARE party INTEGER;
  DECLARE card INTEGER;
  DECLARE entry INTEGER;
BEGIN
  SELECT FIRST 1 "accountCardId" FROM "accountCard" WHERE "accountCardCode" = '113'
    AND "accountCardIsDeleted" IS DISTINCT FROM TRUE INTO :parent;
  SELECT FIRST 1 "accountCardId" FROM "accountCard" WHERE "accountCardCode" = '33'
    AND "accountCardIsDeleted" IS DISTINCT FROM TRUE INTO :opening;
  WHILE (i <= $PARTIES) DO
  BEGIN
    INSERT INTO "account" ("accountCode", "accountTxt", "accountIsActive", "accountType",
      "accountCreateSubAccountCard", "accountPhone1", "accountIsDeleted", "accountUserId")
      VALUES ('C-' || LPAD(:i, 6, '0'), 'Customer ' || :i, TRUE, 2, TRUE, '0555' || :i, FALSE, 1)
      RETURNING "accountId" INTO :party;
    INSERT INTO "accountCard" ("accountCardCode", "accountCardTxt", "accountCardIsActive", "accountCardType",
      "accountCardMainParentId", "accountCardOwnerAccountId", "accountCardIsDeleted", "accountCardUserId")
      VALUES ('113-' || LPAD(:i, 6, '0'), 'Customer ' || :i, TRUE, 'detail', :parent, :party, FALSE, 1)
      RETURNING "accountCardId" INTO :card;
    UPDATE "account" SET "accountAccountCardId" = :card WHERE "accountId" = :party;
    INSERT INTO "journalEntry" ("journalEntryDocumentNo", "journalEntryDate", "journalEntrySourceType",
      "journalEntrySourceId", "journalEntryNotes", "journalEntryDebitTotal", "journalEntryCreditTotal",
      "journalEntryIsDeleted", "journalEntryUserId", "journalEntryDateTime")
      VALUES ('JE-OB-' || :party, CURRENT_TIMESTAMP, 'accountOpeningBalance', :party, 'Party opening balance',
        25, 25, FALSE, 1, CURRENT_TIMESTAMP)
      RETURNING "journalEntryId" INTO :entry;
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId", "journalEntryLineAccountId",
      "journalEntryLineDebit", "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder",
      "journalEntryLineIsDeleted", "journalEntryLineUserId")
      VALUES (:entry, :card, :party, 25, 0, 'Party', 1, FALSE, 1);
    INSERT INTO "journalEntryLine" ("journalEntryId", "journalEntryLineAccountCardId",
      "journalEntryLineDebit", "journalEntryLineCredit", "journalEntryLineNotes", "journalEntryLineSortOrder",
      "journalEntryLineIsDeleted", "journalEntryLineUserId")
      VALUES (:entry, :opening, 0, 25, 'Opening balance', 2, FALSE, 1);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

# KEEP: the seeded installation kept there (the server stopped) with the
# targets of bench/server_timing_ab.sh and bench/replies_ab.sh in
# KEEP/targets (the first, middle and last page of every sort of the
# customers screen, each way); nothing is timed.
if [ -n "${KEEP:-}" ]; then
  signed_in_keep "$KEEP"
  : >"$KEEP/targets"
  LAST=$(((PARTIES + 49) / 50))
  for sort in "" "&sortBy=txt" "&sortBy=code" "&sortBy=balance" "&sortBy=accountCard"; do
    for dir in asc desc; do
      for page in 1 $((LAST / 2)) "$LAST"; do
        echo "$PAGE$sort&sortDir=$dir&page=$page" >>"$KEEP/targets"
      done
    done
  done
  echo "$PARTIES customers; targets in $KEEP/targets"
  exit 0
fi

timed() {  # target output: the server times of REQUESTS requests after a first
  TIMES=()
  for ((r = 0; r < REQUESTS + 1; r++)); do
    HEADERS=$(curl -fs -o "$2" -D - -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$1")
    MS=$(echo "$HEADERS" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    # The first request warms the pool and the schema cache.
    [ "$r" -gt 0 ] && TIMES+=("$MS")
    # The first page's read queues its cards' balance snapshots.
    if [ "$r" -eq 0 ]; then sleep 2; fi
  done
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
SORTS=("$PAGE" "$PAGE&sortBy=txt" "$PAGE&sortBy=txt&sortDir=desc" "$PAGE&sortBy=balance&sortDir=desc" "$PAGE&page=100")
declare -A MEDIAN
sorts() {  # label
  for t in "${SORTS[@]}"; do
    timed "$t" "$TMP/sorted.json"
    MEDIAN["$1 $t"]=$(median "${TIMES[@]}")
    printf '%s GET %-70s server median %s ms\n' "$1" "$t" "${MEDIAN["$1 $t"]}"
  done
}
if [ -n "$BASE_BUILD" ]; then
  case "$BASE_BUILD" in /*) ;; *) BASE_BUILD="$ROOT/$BASE_BUILD" ;; esac
  SERVER="$BASE_BUILD/bin/qorvan-server"
  signed_in_server_start "$TMP" "$PORT" || exit 1
  if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
  sorts A
  signed_in_server_stop
  SERVER="$BUILD/bin/qorvan-server"
fi
signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
sorts B
if [ -n "$BASE_BUILD" ]; then
  for t in "${SORTS[@]}"; do
    awk -v a="${MEDIAN["A $t"]}" -v b="${MEDIAN["B $t"]}" -v t="$t" \
      'BEGIN {printf "  %-70s %8.1f -> %7.1f ms  x%.3f\n", t, a, b, (a > 0 ? b / a : 0)}'
  done
fi
# CONNECTIONS: the first page under wrk with that many connections (4
# threads, DURATION, default 10s).
if [ -n "${CONNECTIONS:-}" ]; then
  THREADS="${THREADS:-4}" DURATION="${DURATION:-10s}"
  sleep "${FOLD_WAIT:-10}"  # the fold of the kept count the seeding's rows left
  signed_in_wrk "http://127.0.0.1:$PORT$PAGE" >"$TMP/wrk.txt"
  echo "GET $PAGE, $CONNECTIONS connections, $DURATION: ${RPS} requests/s, p50 ${P50}, p99 ${P99}${NON2XX:+, non-2xx $NON2XX}"
fi
timed "$PAGE" "$TMP/page50.json"
PAGE_TIMES=("${TIMES[@]}")
PAGE_NEGATIVE=$(grep -o '"balance":-25' "$TMP/page50.json" | wc -l)
timed "$TARGET" "$TMP/page.json"
ITEMS=$(grep -o '"accountCardId":[0-9]' "$TMP/page.json" | wc -l)
TOTAL=$(sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p' "$TMP/page.json")
NEGATIVE=$(grep -o '"balance":-25' "$TMP/page.json" | wc -l)
signed_in_server_stop

STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 2 "$TARGET" 2>&1 | tail -1)

PAGE_STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 20 "$PAGE" 2>&1 | tail -1)

echo "GET $PAGE over $TOTAL customers ($PAGE_NEGATIVE of 50 with balance -25)"
echo "server time per request (Server-Timing, ms): ${PAGE_TIMES[*]}"
echo "$PAGE_STATEMENTS"
echo "GET $TARGET over $TOTAL customers ($ITEMS rows with a card, $NEGATIVE with balance -25)"
echo "server time per request (Server-Timing, ms): ${TIMES[*]}"
echo "$STATEMENTS"
