#!/usr/bin/env bash
# Posting stock receipts over HTTP: the real server binary on a fresh
# installation (bench/signed_in_server.sh: embedded database pair, forced
# writes on), one warehouse and CLIENTS x 10 items made through the API. Each
# client of stock_posting_client signs in once on a kept connection and posts
# receipts of 10 lines of 1 unit: POST /api/v1/stock-issue-receipts, then
# POST /api/v1/stock-issue-receipts/:id/post. N receipts with 1 client, N
# with CLIENTS clients on their own items, N with CLIENTS clients all on the
# same 10 items (their on-hand rows queue). Then the server time
# (Server-Timing) of the stock take preview of the warehouse, the reorder
# alerts and their count.
#
# With the server stopped, isql then fills the pair with 1,000,000 movements
# over 10,000 more items in 10 more warehouses (100 receipts of 1 unit per
# item, each item in one warehouse) and their on-hand rows of 100; every 10th
# item has a demand of 150, so 1,000 of them are alerts. The on-hand row
# look-up's plan is shown, and the reads and the runs are repeated: the
# bench warehouse's preview and the posting rate must not grow with the
# ledger. Once the server has stopped, each on-hand row must equal the sum of
# its movements.
#
# Timings move with the machine's load, so before and after the fill (server
# stopped) stock_post_counters also counts what one save and one post of a
# receipt cost the database: statements, pages read, written, fetched and
# marked, and the record reads of each table (natural or by index).
#
#   bench/stock_posting.sh
#
# Settings (environment):
#   BUILD     build folder (default: build)
#   PORT      the server's loopback port (default 18148)
#   N         receipts per run (default 300)
#   CLIENTS   clients of the concurrent runs (default 8)
#   REQUESTS  timed requests of each read (default 5)
#   FILL_PER_ITEM  movements per filled item (default 100: 1,000,000 in all)
#   COUNTED   receipts whose counters are read (default 30)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18148}"
N="${N:-300}"
CLIENTS="${CLIENTS:-8}"
REQUESTS="${REQUESTS:-5}"
FILL_ITEMS=10000
FILL_WAREHOUSES=10
FILL_PER_ITEM="${FILL_PER_ITEM:-100}"
COUNTED="${COUNTED:-30}"
SERVER="$BUILD/bin/qorvan-server"
CLIENT="$BUILD/bin/stock_posting_client"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server stock_posting_client stock_post_counters

signed_in_install "$TMP"
signed_in_client_users "$CLIENTS"
start_signed_in
BASE="http://127.0.0.1:$PORT/api/v1"

WAREHOUSE=$(api POST /warehouses '{"txt":"Bench store","isActiveReorderPoint":true}' | json_get 'j["item"]["id"]')
ITEMS=""
for ((i = 1; i <= CLIENTS * 10; i++)); do
  id=$(api POST /items "{\"txt\":\"Bench item $i\",\"code\":\"B-$i\"}" | json_get 'j["item"]["id"]')
  ITEMS="${ITEMS:+$ITEMS,}$id"
done
if [ -z "${WAREHOUSE:-}" ] || [ "$(tr ',' '\n' <<<"$ITEMS" | wc -l)" -ne $((CLIENTS * 10)) ]; then
  echo "set-up failed: warehouse ${WAREHOUSE:-none}, items ${ITEMS:-none}" >&2
  cat "$TMP/server.log" >&2
  exit 1
fi

runs() {
  echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "1 client:                $("$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$WAREHOUSE" "$N" 1 own "$ITEMS")"
  echo "$CLIENTS clients, own items: $("$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$WAREHOUSE" "$N" "$CLIENTS" own "$ITEMS")"
  echo "$CLIENTS clients, same items: $("$CLIENT" "$PORT" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$WAREHOUSE" "$N" "$CLIENTS" same "$ITEMS")"
}
timing() {  # path: the server times of REQUESTS reads after a warming one
  local r ms times=()
  for ((r = 0; r < REQUESTS + 1; r++)); do
    if ! curl -fs -o "$TMP/read.json" -D "$TMP/read.head" -H "Authorization: Bearer $TOKEN" "$BASE$1"; then
      echo "GET $1 failed: $(head -1 "$TMP/read.head" 2>/dev/null) $(cat "$TMP/read.json" 2>/dev/null)" >&2
      exit 1
    fi
    ms=$(tr -d '\r' <"$TMP/read.head" | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p')
    [ "$r" -gt 0 ] && times+=("$ms")
  done
  echo "  GET $1: ${times[*]} ms"
}
reads() {  # warehouse...
  local w
  # The clients' sign-ins ended the script's session.
  if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
  for w in "$@"; do timing "/stock-takes/preview-warehouse/$w"; done
  timing /inventory/reorder-alerts
  timing /inventory/reorder-alerts/count
}

counters() {  # what one receipt's save and post cost the database, server stopped
  (cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/stock_post_counters" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" "$WAREHOUSE" "$COUNTED" "$ITEMS" 2>&1 |
    grep -v '^[0-9]\{4\}/' | sed 's/^/  /')
}

echo "POST /api/v1/stock-issue-receipts + POST /api/v1/stock-issue-receipts/:id/post, 10 lines, embedded database, forced writes on, $(nproc) cores"
echo "empty ledger:"
runs
echo "server time (Server-Timing):"
reads "$WAREHOUSE"
signed_in_server_stop
echo "database counters, empty ledger (load $(cut -d' ' -f1-3 /proc/loadavg)):"
counters

FILL_START=$(date +%s)
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE w INTEGER = 1;
  DECLARE i INTEGER = 1;
  DECLARE k INTEGER;
  DECLARE wh INTEGER;
  DECLARE first_wh INTEGER;
  DECLARE item INTEGER;
BEGIN
  WHILE (w <= $FILL_WAREHOUSES) DO
  BEGIN
    INSERT INTO "warehouse" ("warehouseTxt", "warehouseisActiveReorderPoint") VALUES ('Filled ' || :w, TRUE)
      RETURNING "warehouseId" INTO :wh;
    IF (w = 1) THEN first_wh = wh;
    w = w + 1;
  END
  WHILE (i <= $FILL_ITEMS) DO
  BEGIN
    INSERT INTO "item" ("itemCode", "itemTxt", "itemIsActive", "itemIsDeleted", "itemDemandValue")
      VALUES ('F-' || LPAD(:i, 5, '0'), 'Filled item ' || :i, TRUE, FALSE, IIF(MOD(:i, 10) = 0, 150, 0))
      RETURNING "itemId" INTO :item;
    wh = first_wh + MOD(i, $FILL_WAREHOUSES);
    INSERT INTO "itemWarehouse" ("itemWarehouseItemId", "itemWarehouseWarehouseId", "itemWarehouseQuantity",
      "itemWarehousePlace") VALUES (:item, :wh, $FILL_PER_ITEM, '');
    k = 1;
    WHILE (k <= $FILL_PER_ITEM) DO
    BEGIN
      INSERT INTO "inventoryMovement" ("inventoryMovementItemId", "inventoryMovementWarehouseId",
        "inventoryMovementQtyBase", "inventoryMovementDirection", "inventoryMovementSourceType",
        "inventoryMovementSourceId", "inventoryMovementNotes", "inventoryMovementIsDeleted",
        "inventoryMovementUserId", "inventoryMovementDateTime")
        VALUES (:item, :wh, 1, 'In', 'stockIssueReceipt', 0, 'filled', FALSE, 1, CURRENT_TIMESTAMP);
      k = k + 1;
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
FILL_WH=$(isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<'SQL' | awk '$1 ~ /^[0-9]+$/ {print $1}'
SELECT MIN("warehouseId") FROM "warehouse" WHERE "warehouseTxt" STARTING WITH 'Filled ';
SQL
)
echo "filled in $(($(date +%s) - FILL_START)) s: $((FILL_ITEMS * FILL_PER_ITEM)) movements, $FILL_ITEMS on-hand rows"
echo "database counters after the fill (load $(cut -d' ' -f1-3 /proc/loadavg)):"
counters
echo "indexes of itemWarehouse and the on-hand row look-up's plan:"
isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" <<SQL | awk 'NF && !/^=+/ {print "  " $0}'
SELECT TRIM(RDB\$INDEX_NAME) AS "index", RDB\$UNIQUE_FLAG AS "unique" FROM RDB\$INDICES
  WHERE RDB\$RELATION_NAME = 'itemWarehouse' ORDER BY 1;
SET PLANONLY ON;
SELECT FIRST 1 "itemWarehouseId", "itemWarehouseQuantity" FROM "itemWarehouse"
  WHERE "itemWarehouseItemId" = 1 AND "itemWarehouseWarehouseId" = 1 WITH LOCK;
SQL

start_signed_in
echo "$((FILL_ITEMS * FILL_PER_ITEM)) movements more:"
runs
echo "server time (Server-Timing; the second preview is a filled warehouse of 1,000 items):"
reads "$WAREHOUSE" "$FILL_WH"
signed_in_server_stop

# The bench warehouse and the filled ones: the demo documents' warehouses
# made before them hold opening quantities that no movement carries.
onhand_ledger_check "$WAREHOUSE" || { echo "on-hand rows differ from the ledger" >&2; exit 1; }
