#!/usr/bin/env bash
# Cash register movements over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), one branch in its base currency and the seed chart, REGISTERS
# cash-box registers on card 111 with the branch's deposit clearing card 112
# (pos_cash_seed, server stopped). Each client of pos_cash_client signs in
# once on a kept connection, opens a session of its own register and posts
# N cash deposits into it, each with its two-line journal entry. Once the
# server has stopped, pos_cash_statements counts the statements of a deposit
# in process (beside GET /auth/me's; bench/journal_post.sh prints a manual
# journal's), checks that steady deposits run no schema DDL, and times the
# session detail with 10,000 movements in the session.
#
#   bench/pos_cash.sh
#
# Settings (environment):
#   BUILD      build folder (default: build)
#   PORT       the server's loopback port (default 18149)
#   N          deposits per register (default 2000)
#   REGISTERS  registers and clients (default 8)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18149}"
N="${N:-2000}"
REGISTERS="${REGISTERS:-8}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server pos_cash_client pos_cash_seed pos_cash_statements

signed_in_install "$TMP"
signed_in_client_users "$REGISTERS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
CARD=$(card_id 111)
CLEARING=$(card_id 112)
if [ -z "${BRANCH:-}" ] || [ -z "${CLEARING:-}" ]; then
  echo "set-up failed: branch ${BRANCH:-none}, cards ${CARD:-none} ${CLEARING:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
# Every client signs in once before the seed, so that its user row has the
# columns the seed writes.
for ((i = 1; i < REGISTERS; i++)); do
  server_sign_in "$BASE" "$USERNAME$i" "$PASSWORD" "$MAIN" "$FILES" /dev/null >/dev/null
done
signed_in_server_stop

with_env() {
  (cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off "$@")
}
read -r -a TILLS <<<"$(with_env "$BUILD/bin/pos_cash_seed" "$MAIN" "$BRANCH" "$CARD" "$CLEARING" "$REGISTERS")"

start_signed_in
echo "POST /api/v1/pos/cash-sessions/:id/movement (Deposit with its entry), embedded database, forced writes on, $(nproc) cores"
echo "$REGISTERS registers x $N deposits: $("$BUILD/bin/pos_cash_client" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" \
  "$BRANCH" "$N" "${TILLS[@]}")"
signed_in_server_stop
with_env "$BUILD/bin/pos_cash_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "${TILLS[0]}" 200 10000

ENTRIES=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<'SQL' | awk 'NF == 2 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "posCashMovement" WHERE "posCashMovementType" = 'Deposit'),
  (SELECT COUNT(*) FROM "journalEntry" WHERE "journalEntrySourceType" = 'posCashMovement'
   AND "journalEntryIsDeleted" IS DISTINCT FROM TRUE) FROM RDB$DATABASE;
SQL
)
read -r DEPOSITS JOURNALS <<<"$ENTRIES"
echo "deposits $DEPOSITS, their journal entries $JOURNALS"
if [ "$DEPOSITS" != "$JOURNALS" ]; then echo "a deposit without its entry" >&2; exit 1; fi
