#!/usr/bin/env bash
# The pharmacy counter's interaction check over HTTP: the real server binary
# on a fresh installation (bench/signed_in_server.sh: embedded database pair,
# forced writes on). A first check makes the catalogue and rule tables; with
# the server stopped the seed adds 100 ingredients, a cart of ITEMS items
# with two ingredients each (some shared) and RULES ingredient-pair rules.
# wrk then posts the whole cart to /pos/drug-interactions/check from 1 and
# from 8 keep-alive clients for DURATION each: checks/s, p50 and p99. Once
# the server has stopped, drug_interactions_statements counts the statements
# of one check in process (beside GET /auth/me's) and the schema probes and
# DDL of 200 steady checks.
#
#   bench/drug_interactions.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18151)
#   ITEMS     items in the cart (default 20)
#   RULES     interaction rules (default 5000)
#   DURATION  wrk run per client count (default 20s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18151}"
ITEMS="${ITEMS:-20}"
RULES="${RULES:-5000}"
DURATION="${DURATION:-20s}"
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server drug_interactions_statements

signed_in_install "$TMP"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
api POST /pos/drug-interactions/check '{"itemIds":[1,2]}' >/dev/null
signed_in_server_stop

INGREDIENT=$(short_name itemDrugIngredientDrugIngredientId)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE n INTEGER = 1; BEGIN
  WHILE (n <= 100) DO BEGIN
    INSERT INTO "drugIngredient" ("drugIngredientId", "drugIngredientTxt") VALUES (:n, 'Ingredient ' || :n);
    n = n + 1;
  END
  n = 1;
  WHILE (n <= $ITEMS) DO BEGIN
    INSERT INTO "item" ("itemId", "itemCode", "itemTxt") VALUES (1000 + :n, 'BENCH-' || :n, 'Bench drug ' || :n);
    INSERT INTO "itemDrugIngredient" ("itemDrugIngredientItemId", "$INGREDIENT")
      VALUES (1000 + :n, MOD(:n * 3, 100) + 1);
    INSERT INTO "itemDrugIngredient" ("itemDrugIngredientItemId", "$INGREDIENT")
      VALUES (1000 + :n, MOD(:n * 7, 100) + 1);
    n = n + 1;
  END
  n = 1;
  WHILE (n <= $RULES) DO BEGIN
    INSERT INTO "drugInteraction" ("drugInteractionIngredientAId", "drugInteractionIngredientBId",
      "drugInteractionLevel", "drugInteractionTxt")
      VALUES (MOD(:n * 13, 100) + 1, MOD(:n * 29 + 7, 100) + 1, IIF(MOD(:n, 50) = 0, 'Block', 'Warn'), 'Rule ' || :n);
    n = n + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

CART=$(seq -s, 1001 $((1000 + ITEMS)))
cat >"$TMP/check.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"itemIds":[$CART]}'
wrk.headers["Content-Type"] = "application/json"
LUA
WRK_SCRIPT="$TMP/check.lua"

start_signed_in
echo "POST /api/v1/pos/drug-interactions/check, a cart of $ITEMS items against $RULES rules, embedded database, $(nproc) cores"
for clients in 1 8; do
  THREADS=$clients CONNECTIONS=$clients signed_in_wrk "$BASE/pos/drug-interactions/check" >/dev/null
  echo "$clients client(s), $DURATION: $RPS checks/s, p50 $P50, p99 $P99, non-2xx ${NON2XX:-0}, time-outs ${TIMEOUTS:-0}"
  if [ -n "${NON2XX:-}" ]; then cat "$TMP/server.log" >&2; exit 1; fi
done
signed_in_server_stop
(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/drug_interactions_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 200 ${CART//,/ })
