#!/usr/bin/env bash
# The service list with its computed figures: GET /api/v1/services?pageSize=50
# and ?all=1 over 2 000 services, half of them with 3 phases of 2 materials
# each, against the real server binary on a fresh installation
# (bench/signed_in_server.sh). A first list through the API makes the
# catalogue's tables; the services, an item and its unit row are written
# with isql while the server is stopped. wrk at 1 and 16 connections reports
# requests/s, p50 and p99; once the server has stopped again,
# bench/route_statements counts the statements one request runs (and the
# DDL among them).
#
#   bench/service_list.sh
#
# Settings (environment):
#   BUILD       build folder whose bin/qorvan-server is used (default: build)
#   PORT        the server's loopback port (default 18097)
#   DURATION    wrk duration per run (default 10s)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
PORT="${PORT:-18097}"
DURATION="${DURATION:-10s}"
SERVICES=2000
SERVER="$BUILD/bin/qorvan-server"

# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server route_statements

signed_in_install "$TMP"
signed_in_server_start "$TMP" "$PORT" || exit 1
BASE="http://127.0.0.1:$PORT/api/v1"
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
for path in services items; do
  if ! curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "$BASE/$path"; then
    echo "GET /api/v1/$path failed" >&2
    cat "$TMP/server.log" >&2
    exit 1
  fi
done
signed_in_server_stop

isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
  DECLARE p INTEGER;
  DECLARE item1 INTEGER;
  DECLARE item2 INTEGER;
  DECLARE unit1 INTEGER;
  DECLARE unit2 INTEGER;
  DECLARE svc INTEGER;
  DECLARE phase INTEGER;
BEGIN
  INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('GZ-1', 'Gauze') RETURNING "itemId" INTO :item1;
  INSERT INTO "item" ("itemCode", "itemTxt") VALUES ('SW-1', 'Swab') RETURNING "itemId" INTO :item2;
  INSERT INTO "itemUnit" ("itemUnitItemId", "itemUnitConvertionRate", "itemUnitBuyPrice", "itemUnitSalePrice1")
    VALUES (:item1, 1, 5, 7) RETURNING "itemUnitId" INTO :unit1;
  INSERT INTO "itemUnit" ("itemUnitItemId", "itemUnitConvertionRate", "itemUnitBuyPrice", "itemUnitSalePrice1")
    VALUES (:item2, 2, 1, 3) RETURNING "itemUnitId" INTO :unit2;
  WHILE (i <= $SERVICES) DO
  BEGIN
    INSERT INTO "service" ("serviceCode", "serviceTxt", "serviceIsAllDepartments", "serviceDirectSalePrice",
      "serviceDirectCost", "serviceIsDeleted", "serviceUserId")
      VALUES ('SVC-' || LPAD(:i, 4, '0'), 'Service ' || :i, TRUE, 100, 30, FALSE, 1)
      RETURNING "serviceId" INTO :svc;
    IF (MOD(i, 2) = 0) THEN
    BEGIN
      p = 1;
      WHILE (p <= 3) DO
      BEGIN
        INSERT INTO "servicePhase" ("serviceId", "servicePhaseNumber", "servicePhaseExecutionOrder",
          "servicePhaseTxt", "servicePhaseEmployeeCost", "servicePhasePrice", "servicePhaseIsDeleted")
          VALUES (:svc, :p, :p, 'Phase ' || :p, 10, 80, FALSE) RETURNING "servicePhaseId" INTO :phase;
        INSERT INTO "servicePhaseMaterial" ("servicePhaseId", "servicePhaseMaterialItemId",
          "servicePhaseMaterialItemUnitId", "servicePhaseMaterialQty", "servicePhaseMaterialIsDeleted")
          VALUES (:phase, :item1, :unit1, 2, FALSE);
        INSERT INTO "servicePhaseMaterial" ("servicePhaseId", "servicePhaseMaterialItemId",
          "servicePhaseMaterialItemUnitId", "servicePhaseMaterialQty", "servicePhaseMaterialIsDeleted")
          VALUES (:phase, :item2, :unit2, 1, FALSE);
        p = p + 1;
      END
    END
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL

signed_in_server_start "$TMP" "$PORT" || exit 1
if ! signed_in_token "$PORT"; then cat "$TMP/server.log" >&2; exit 1; fi
PAGE="/api/v1/services?pageSize=50"
ALL="/api/v1/services?all=1"
TOTAL=$(curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$ALL" | sed -n 's/.*"totalCount":\([0-9]*\).*/\1/p')
RESULTS=()
for target in "$PAGE" "$ALL"; do
  for CONNECTIONS in 1 16; do
    THREADS=$((CONNECTIONS < 4 ? CONNECTIONS : 4))
    signed_in_wrk "http://127.0.0.1:$PORT$target" >/dev/null
    RESULTS+=("GET $target at $CONNECTIONS connections: $RPS requests/s, p50 $P50, p99 $P99${NON2XX:+, non-2xx $NON2XX}")
  done
done
signed_in_server_stop

STATEMENTS_OUT=()
for target in "$PAGE" "$ALL"; do
  STATEMENTS=$(cd "$TMP/work" && QORVAN_DATABASE="$MAIN" QORVAN_FILES_DATABASE="$FILES" QORVAN_INSTALL_DIR="$TMP" \
    QORVAN_USER_IDENTITY_KEY="$IDENTITY_KEY" QORVAN_DB_PASSWORD="$DBPASS" QORVAN_ROUTE_POLICY_MODE=off \
    "$BUILD/bin/route_statements" "$USERNAME" "$PASSWORD" "$MAIN" "$FILES" 5 "$target" 2>&1 | tail -1)
  STATEMENTS_OUT+=("GET $target: $STATEMENTS")
done

echo "services: $TOTAL, half with 3 phases of 2 materials"
printf '%s\n' "${RESULTS[@]}" "${STATEMENTS_OUT[@]}"
