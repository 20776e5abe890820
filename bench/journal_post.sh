#!/usr/bin/env bash
# Posting manual journals over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), one branch in its base currency and the seed chart. Each client
# of journal_post_client signs in once on a kept connection and posts
# balanced two-line entries (cards 111 and 112, 100.25 a side): POST
# /api/v1/journals, then POST /api/v1/journals/:id/post; an entry counts when
# its post answers 200. N entries with 1 client, then N more with CLIENTS
# concurrent clients; each run also prints the rate and mean time of its
# first and last 1,000 entries. Once the server has stopped,
# journal_post_statements counts the statements of a save and its post in
# process on the filled database, the ledger's sums of the posted lines
# must show equal debits and credits, no live number may be held twice, and
# the live manual journals must be exactly the saves answered 200.
#
#   bench/journal_post.sh
#
# Settings (environment):
#   BUILD    build folder (default: build)
#   PORT     the server's loopback port (default 18147)
#   N        entries per run (default 10000)
#   CLIENTS  clients of the second run (default 8); a list ("8 32 64") runs
#            each count in turn in every round, so their rates meet the same
#            load
#   ROUNDS   rounds of the CLIENTS runs, one after the other (default 1)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18147}"
N="${N:-10000}"
CLIENTS="${CLIENTS:-8}"
ROUNDS="${ROUNDS:-1}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/journal_post_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server journal_post_client journal_post_statements

signed_in_install "$TMP"
MOST=$(printf '%s\n' $CLIENTS | sort -n | tail -1)
signed_in_client_users "$MOST"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi

CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
CARDS=$(api GET '/account-cards?all=1' |
  json_get '" ".join(str(i["id"]) for c in ("111", "112") for i in j["items"] if i["code"] == c)')
read -r DEBIT CREDIT <<<"$CARDS"
if [ -z "${BRANCH:-}" ] || [ -z "${CREDIT:-}" ]; then
  echo "set-up failed: branch ${BRANCH:-none}, cards ${CARDS:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

run() {  # clients
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$DEBIT" "$CREDIT" "$N" "$1"
}
echo "POST /api/v1/journals + POST /api/v1/journals/:id/post, embedded database, forced writes on, $(nproc) cores"
LINE=$(run 1) || true
echo "1 client:  $LINE"
SAVED=$(saved_of "$LINE")
for ((round = 1; round <= ROUNDS; round++)); do
  for clients in $CLIENTS; do
    LOAD=$(cut -d' ' -f1 /proc/loadavg)
    LINE=$(run "$clients") || true
    echo "round $round, $clients clients (load $LOAD): $LINE"
    SAVED=$((SAVED + $(saved_of "$LINE")))
  done
done
signed_in_server_stop
NUMBERS=0
shared_numbers_check journalEntry journalEntryDocumentNo journalEntryIsDeleted \
  "\"journalEntrySourceType\" = 'Manual'" || NUMBERS=1
saved_documents_check journalEntry journalEntryIsDeleted "$SAVED" "\"journalEntrySourceType\" = 'Manual'" || NUMBERS=1
(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/journal_post_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$BRANCH" "$DEBIT" "$CREDIT" 200 2>&1 |
  grep -E 'statements|^ +[0-9]+ +\[')

SUMS=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<'SQL' | awk 'NF == 3 && $1 ~ /^[0-9]/ {print}'
SELECT COUNT(DISTINCT e."journalEntryId"), SUM(l."journalEntryLineDebit"), SUM(l."journalEntryLineCredit")
FROM "journalEntry" e JOIN "journalEntryLine" l ON l."journalEntryId" = e."journalEntryId"
WHERE e."journalEntryStatus" = 'Posted' AND e."journalEntryIsDeleted" IS DISTINCT FROM TRUE
AND l."journalEntryLineIsDeleted" IS DISTINCT FROM TRUE;
SQL
)
read -r POSTED DEBITS CREDITS <<<"$SUMS"

echo "trial balance: $POSTED posted entries, debits $DEBITS, credits $CREDITS"
if [ "$DEBITS" != "$CREDITS" ]; then echo "debits and credits differ" >&2; exit 1; fi
exit "$NUMBERS"
