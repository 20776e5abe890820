#!/usr/bin/env bash
# Pharmacy dispensings over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), hospital activity, a branch whose default warehouse holds the
# drugs and the bench users placed in it. With the server stopped, isql
# writes items (1,000,000 on hand each, price 2.5) and "Submitted" orders of
# one visit episode, each of 5 lines of 5 distinct items. Each client of
# pharmacy_dispense_client signs in once on a kept connection and dispenses
# orders in full (POST /api/v1/pharmacy-orders/:id/dispense-full: stock out
# of the warehouse, lines, charges, plan link, in one transaction under the
# order's lock): N with 1 client, N with CLIENTS clients each on items of
# its own, then N with CLIENTS clients all on the same 5 items. Then, in
# process (pharmacy_dispense_statements), the statements and schema DDL per
# steady dispensing. Afterwards every item's on hand must be its start less
# what its lines dispensed, every dispensed line carry exactly one charge
# and every dispensed order be "Dispensed".
#
#   bench/pharmacy_dispense.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18197)
#   N         dispensings per run (default 2000)
#   CLIENTS   clients of the concurrent runs (default 8)
#   INPROC    dispensings of the in-process measure (default 50)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18197}"
N="${N:-2000}"
CLIENTS="${CLIENTS:-8}"
INPROC="${INPROC:-50}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/pharmacy_dispense_client"
START=1000000
# Orders: N on item set 0; CLIENTS * N striped over sets 0..CLIENTS-1 (a
# client of "own" may take every turn); N on the shared set CLIENTS; the
# in-process measure's (plus its 2 warm-ups and 1 traced) on set 0.
OWN=$((CLIENTS * N))
EXTRA=$((INPROC + 3))

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server pharmacy_dispense_client pharmacy_dispense_statements

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"
api PUT /install/system-activity '{"systemActivity":"hospital"}' >/dev/null
WAREHOUSE=$(api POST /warehouses '{"txt":"Bench pharmacy"}' | json_get 'j["item"]["id"]')
CURRENCY=$(api POST /currencies '{"txt":"Riyal","txt2":"SAR","value":1}' | json_get 'j["item"]["id"]')
BRANCH=$(api POST /branches "{\"txt\":\"Main\",\"defaultCurrencyId\":$CURRENCY}" | json_get 'j["item"]["id"]')
PATIENT=$(api POST '/accounts?type=6' '{"txt":"Bench patient","code":"P-001"}' | json_get 'j["item"]["id"]')
# The first requests make the order, episode, item and stock tables.
api GET /pharmacy-orders >/dev/null
api GET /items >/dev/null
api GET /visit-episodes/1/charge-lines >/dev/null
curl -s -o /dev/null -X POST -H "Authorization: Bearer $TOKEN" "$BASE/pharmacy-orders/1/dispense-full"
if [ -z "${WAREHOUSE:-}" ] || [ -z "${BRANCH:-}" ] || [ -z "${PATIENT:-}" ]; then
  echo "set-up failed: warehouse ${WAREHOUSE:-none}, branch ${BRANCH:-none}, patient ${PATIENT:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi
signed_in_server_stop
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
UPDATE "user" SET "userBranchId" = $BRANCH;
UPDATE "branch" SET "branchDefaultWarehouseId" = $WAREHOUSE WHERE "branchId" = $BRANCH;
INSERT INTO "visitEpisode" ("visitEpisodePatientAccountId", "visitEpisodeStatus", "visitEpisodeIsDeleted")
  VALUES ($PATIENT, 'Open', FALSE);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE k INTEGER;
  DECLARE s INTEGER;
  DECLARE it INTEGER;
  DECLARE firstItem INTEGER;
  DECLARE o INTEGER;
  DECLARE e INTEGER;
BEGIN
  SELECT MAX("visitEpisodeId") FROM "visitEpisode" INTO :e;
  WHILE (i < 5 * ($CLIENTS + 1)) DO
  BEGIN
    INSERT INTO "item" ("itemTxt", "itemUnitSalePrice1") VALUES ('Bench drug ' || :i, 2.5) RETURNING "itemId" INTO :it;
    IF (i = 0) THEN firstItem = it;
    INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity")
      VALUES (:it, $WAREHOUSE, $START);
    i = i + 1;
  END
  i = 0;
  WHILE (i < $N + $OWN + $N + $EXTRA) DO
  BEGIN
    IF (i < $N) THEN s = 0;
    ELSE IF (i < $N + $OWN) THEN s = MOD(i - $N, $CLIENTS);
    ELSE IF (i < $N + $OWN + $N) THEN s = $CLIENTS;
    ELSE s = 0;
    INSERT INTO "pharmacyOrder" ("pharmacyOrderEpisodeId", "pharmacyOrderPatientAccountId", "pharmacyOrderStatus",
      "pharmacyOrderIsDeleted") VALUES (:e, $PATIENT, 'Submitted', FALSE) RETURNING "pharmacyOrderId" INTO :o;
    k = 0;
    WHILE (k < 5) DO
    BEGIN
      INSERT INTO "pharmacyOrderLine" ("pharmacyOrderLineOrderId", "pharmacyOrderLineItemId",
        "pharmacyOrderLineItemTxt", "pharmacyOrderLineQty", "pharmacyOrderLineDispensedQty",
        "pharmacyOrderLineUnitPrice", "pharmacyOrderLineStatus", "pharmacyOrderLineIsDeleted")
        VALUES (:o, :firstItem + 5 * :s + :k, 'Bench drug', 1, 0, 2.5, 'Submitted', FALSE);
      k = k + 1;
    END
    i = i + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
FIRST=$(echo "SELECT MIN(\"pharmacyOrderId\") FROM \"pharmacyOrder\";" |
  isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" | awk '$1 ~ /^[0-9]+$/ {print $1}')
start_signed_in
run() {  # turns clients first own|shared
  "$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$1" "$2" "$3" "$4"
}
FAILED=0
echo "POST /api/v1/pharmacy-orders/:id/dispense-full, episode orders of 5 lines of distinct items, embedded database, forced writes on, $(nproc) cores"
echo "1 client:                      $(run "$N" 1 "$FIRST" own || echo failed)"
echo "$CLIENTS clients, own items:       $(run "$N" "$CLIENTS" "$((FIRST + N))" own || echo failed)"
echo "$CLIENTS clients, the same 5 items: $(run "$N" "$CLIENTS" "$((FIRST + N + OWN))" shared || echo failed)"
signed_in_server_stop

(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
  QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
  "$BUILD/bin/pharmacy_dispense_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$((FIRST + N + OWN + N))" \
  "$INPROC" 2>&1 | grep -v '^\[' | tail -3) || FAILED=1

# The stock of each of the few items against what its lines dispensed; the
# charges counted once and joined to their lines by key (no query per line).
CHECK=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF == 7 && $1 ~ /^[0-9]/ {print}'
SELECT (SELECT COUNT(*) FROM "pharmacyOrderLine" l WHERE l."pharmacyOrderLineDispensedQty" > 0),
  (SELECT COUNT(*) FROM "item" i WHERE i."itemTxt" STARTING WITH 'Bench drug' AND $START - (SELECT SUM(w."itemWarehouseQuantity")
     FROM "itemWarehouse" w WHERE w."itemWarehouseItemId" = i."itemId" AND w."itemWarehouseWarehouseId" = $WAREHOUSE)
     <> (SELECT COALESCE(SUM(l."pharmacyOrderLineDispensedQty"), 0) FROM "pharmacyOrderLine" l
         WHERE l."pharmacyOrderLineItemId" = i."itemId")),
  (SELECT COUNT(*) FROM "visitChargeLine" c WHERE c."visitChargeLineSourceKind" = 'PharmacyOrderLine' AND
     c."visitChargeLineIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(DISTINCT c."visitChargeLineSourceId") FROM "visitChargeLine" c WHERE
     c."visitChargeLineSourceKind" = 'PharmacyOrderLine' AND c."visitChargeLineIsDeleted" IS DISTINCT FROM TRUE),
  (SELECT COUNT(*) FROM "visitChargeLine" c JOIN "pharmacyOrderLine" l ON l."pharmacyOrderLineId" = c."visitChargeLineSourceId"
     WHERE c."visitChargeLineSourceKind" = 'PharmacyOrderLine' AND l."pharmacyOrderLineDispensedQty" = 0),
  (SELECT COUNT(*) FROM "pharmacyOrderLine" l JOIN "pharmacyOrder" o ON o."pharmacyOrderId" = l."pharmacyOrderLineOrderId"
     WHERE o."pharmacyOrderStatus" = 'Dispensed' AND l."pharmacyOrderLineStatus" IS DISTINCT FROM 'Dispensed'),
  (SELECT COUNT(*) FROM "pharmacyOrder" o WHERE o."pharmacyOrderStatus" = 'Dispensed')
FROM RDB\$DATABASE;
SQL
)
read -r lines off_items charges charged_lines stray bad_lines orders <<<"$CHECK"
echo "orders dispensed: $orders; lines dispensed: $lines; items whose on hand is not start less dispensed: $off_items; charges: $charges over $charged_lines lines, $stray on lines not dispensed; lines not dispensed in dispensed orders: $bad_lines"
[ "$FAILED" = "0" ] && [ "$lines" = "$((5 * orders))" ] && [ "$off_items" = "0" ] && [ "$charges" = "$lines" ] &&
  [ "$charged_lines" = "$lines" ] && [ "$stray" = "0" ] && [ "$bad_lines" = "0" ] && [ "$orders" = "$((3 * N + EXTRA))" ]
