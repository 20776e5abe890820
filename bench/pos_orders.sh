#!/usr/bin/env bash
# The till's open orders over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), one branch holding ORDERS open orders (written with the server
# stopped). SCREENS keep-alive clients poll GET /pos/active-orders while
# TILLS clients create and update orders (POST /pos/active-orders, each till
# its own session over 40 tables, so most posts update the table's open
# order), both for DURATION. Once the server has stopped,
# pos_orders_statements counts the statements of one list and of one update
# in process and checks that steady requests run no schema DDL.
#
#   bench/pos_orders.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18151)
#   ORDERS    open orders of the branch (default 300)
#   SCREENS   polling clients (default 32)
#   TILLS     writing clients (default 8)
#   DURATION  wrk duration (default 20s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18151}"
ORDERS="${ORDERS:-300}"
SCREENS="${SCREENS:-32}"
TILLS="${TILLS:-8}"
DURATION="${DURATION:-20s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server pos_orders_statements

signed_in_install "$TMP"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
if [ -z "${BRANCH:-}" ]; then
  echo "set-up failed: no branch" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop

# The bench user works in the branch; the warm-up made the order table.
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH;
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN
  WHILE (i < $ORDERS) DO BEGIN
    INSERT INTO "posActiveOrder" ("posActiveOrderBranchId", "posActiveOrderSessionId",
      "posActiveOrderDiningTableId", "posActiveOrderTableLabel", "posActiveOrderGuests",
      "posActiveOrderKitchenStatus", "posActiveOrderFulfillment", "posActiveOrderIsDeleted")
    VALUES ($BRANCH, 100 + MOD(:i, 20), 1000 + :i, 'T' || :i, 2, IIF(MOD(:i, 3) = 0, 'Open', 'Sent'), 'DineIn', FALSE);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

start_signed_in
cat >"$TMP/till.lua" <<'LUA'
-- Each connection is one till with its own session; its posts fall on 40
-- tables, the first on a table opening its order, the later ones updating it.
local till = 0
setup = function(thread) till = till + 1; thread:set("session", till) end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local t = math.random(1, 40)
  local body = string.format('{"sessionId":%d,"diningTableId":%d,"tableLabel":"T%d","guests":%d}',
    session or 1, t, t, math.random(1, 6))
  return wrk.format(nil, nil, nil, body)
end
LUA
echo "GET /api/v1/pos/active-orders ($ORDERS open orders, $SCREENS screens) while $TILLS tills post orders, embedded database, forced writes on, $(nproc) cores"
wrk -t"$TILLS" -c"$TILLS" -d"$DURATION" --latency -s "$TMP/till.lua" -H "Authorization: Bearer $TOKEN" \
  "$BASE/pos/active-orders" >"$TMP/tills.out" &
TILLS_PID=$!
THREADS=8 CONNECTIONS="$SCREENS" signed_in_wrk "$BASE/pos/active-orders" >"$TMP/screens.out"
wait "$TILLS_PID"
echo "screens: $RPS lists/s, p50 $P50, p99 $P99, non-2xx ${NON2XX:-0}, time-outs ${TIMEOUTS:-0}"
echo "tills: $(awk '/^Requests\/sec:/ {r=$2} $1 == "50%" {p50=$2} $1 == "99%" {p99=$2} /Non-2xx/ {bad=$NF}
  END {printf "%s posts/s, p50 %s, p99 %s, non-2xx %s", r, p50, p99, bad ? bad : 0}' "$TMP/tills.out")"
signed_in_server_stop

(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/pos_orders_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 200)
