#!/usr/bin/env bash
# The banking lists (banks, bank accounts, card types, payment methods), the
# catalogue's units and groups, cost centres, departments and currencies
# over ROWS rows each, written by isql while the server is stopped (names
# and codes numbered, 1 in 200 deleted; bank accounts spread over 50 banks).
# Keeps the installation in KEEP for bench/server_timing_ab.sh and
# bench/replies_ab.sh and writes the targets (the screens' first page by
# name and by id, a later page, a search) to KEEP/targets.
#
#   KEEP=/tmp/ml100k ROWS=100000 bench/masters_large.sh
#   KEEP=/tmp/ml100k BUILDS="/work/main/build build" bench/server_timing_ab.sh $(cat /tmp/ml100k/targets)
#
# Settings (environment): KEEP (required), BUILD (default build), ROWS
# (default 100000), PORT (default 18551).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
: "${KEEP:?KEEP names the folder that keeps the installation}"
BUILD="${BUILD:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ROWS="${ROWS:-100000}"
PORT="${PORT:-18551}"
SERVER="$BUILD/bin/qorvan-server"
ROUTES="banks bank-accounts bank-card-types payment-methods i-units i-groups cost-centers departments currencies"
# shellcheck source=bench/signed_in_server.sh
. "$ROOT/bench/signed_in_server.sh"
signed_in_prepare qorvan-server
signed_in_install "$TMP"
# The tables come from their first requests.
start_signed_in
for p in $ROUTES; do
  curl -fs -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/$p" ||
    echo "GET /api/v1/$p failed" >&2
done
signed_in_server_stop

rows() {  # table "columns" "values" (of :i)
  cat <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS
DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= $ROWS) DO
  BEGIN
    INSERT INTO "$1" ($2) VALUES ($3);
    i = i + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
}
del='IIF(MOD(:i, 200) = 7, TRUE, FALSE)'
name="'Name ' || LPAD(MOD(:i * 7919, $ROWS), 6, '0') || ' ' || :i"
{
  rows bank '"bankCode", "bankTxt", "bankIsDeleted"' "'B' || :i, $name, $del"
  rows bankAccount '"bankAccountBankId", "bankAccountName", "bankAccountNumber", "bankAccountIsDeleted"' \
    "(SELECT MIN(\"bankId\") FROM \"bank\") + MOD(:i, 50), $name, 'AC' || :i, $del"
  rows bankCardType '"bankCardTypeTxt", "bankCardTypeIsDeleted"' "$name, $del"
  rows paymentMethod '"payMethodTxt", "payMethodIsDeleted"' "$name, $del"
  rows iUnit '"iUnitTxt", "iUnitIsDeleted"' "$name, $del"
  rows iGroup '"iGroupTxt", "iGroupIsDeleted"' "$name, $del"
  rows costCenter '"costCenterTxt", "costCenterIsDeleted"' "$name, $del"
  rows department '"departmentCode", "departmentTxt", "departmentIsDeleted"' "'D' || :i, $name, $del"
  rows currency '"currencyTxt", "currencyValue", "currencyIsDeleted"' "$name, 1, $del"
} | isql-fb -q -user SYSDBA -password "$DBPASS" "$MAIN" >/dev/null

signed_in_keep "$KEEP"
: >"$KEEP/targets"
for p in $ROUTES; do
  L="/api/v1/$p"
  printf '%s\n' "$L" "$L?sortBy=txt&sortDir=asc" "$L?sortBy=txt&sortDir=desc" "$L?sortBy=id&sortDir=desc&page=40" \
    "$L?search=0042" >>"$KEEP/targets"
done
echo "$ROWS rows of each list; targets in $KEEP/targets"
