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
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
REQUESTS="${REQUESTS:-10}"
ENTRIES=50000
CARDS=500
SERVER="$BUILD/bin/qorvan-server"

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

signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

measure() {  # target
  local target="$1" r headers client server clients=() servers=()
  for ((r = 0; r < REQUESTS + 1; r++)); do
    headers=$(curl -fs -o "$TMP/reply.json" -D - -w 'client=%{time_total}\n' -H "Authorization: Bearer $TOKEN" \
      "http://127.0.0.1:$PORT$target") || { echo "GET $target failed" >&2; cat "$TMP/server.log" >&2; exit 1; }
    client=$(echo "$headers" | sed -n 's/^client=\([0-9.]*\)/\1/p' | awk '{printf "%.1f", $1 * 1000}')
    server=$(echo "$headers" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    if [ "$r" -gt 0 ]; then clients+=("$client"); servers+=("${server:-0}"); fi
  done
  local total
  total=$(sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p' "$TMP/reply.json")
  printf '%-78s rows %6s  client median %8s ms  server median %8s ms\n' "GET $target" "$total" \
    "$(median "${clients[@]}")" "$(median "${servers[@]}")"
}

echo "journal: $ENTRIES entries, $((ENTRIES * 2)) lines over $CARDS cards; statement card $HOT"
measure "/api/v1/reports/trial-balance?all=1"
measure "/api/v1/reports/trial-balance?all=1&from=2025-06-01&to=2025-06-30"
measure "/api/v1/reports/account-statement?accountCardId=$HOT"
measure "/api/v1/reports/account-statement?accountCardId=$HOT&all=1"
grep -o '"closingBalance":[-0-9.e+]*' "$TMP/reply.json" | head -1
