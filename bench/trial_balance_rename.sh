#!/usr/bin/env bash
# The trial balance of a fresh process and right after card renames, on a
# kept ledger installation (KEEP of bench/ledger_reports.sh, e.g.
# CARDS=100000 ENTRIES=500000 SEED_ONLY=1), each build on its own copy of
# the database: the first trial balance after the start, then after
# FOLD_WAIT s the steady one, then per round a bench card and a seed card
# renamed through the API (PUT /account-cards/:id) each followed by one
# trial balance; the server's own Server-Timing of each.
#
#   KEEP=dir BUILDS="/work/main/build build" bench/trial_balance_rename.sh
#
# Settings (environment): ROUNDS (3), FOLD_WAIT (20), PORT (18098),
# TARGET (the trial balance asked, default its first page of 50).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILDS="${BUILDS:-build}"
ROUNDS="${ROUNDS:-3}"
FOLD_WAIT="${FOLD_WAIT:-20}"
PORT="${PORT:-18098}"
TARGET="${TARGET:-/api/v1/reports/trial-balance?pageSize=50}"
[ -n "${KEEP:-}" ] && [ -f "$KEEP/env.sh" ] || { echo "KEEP must name a kept installation" >&2; exit 2; }
. "$KEEP/env.sh"
. "$ROOT/bench/signed_in_server.sh"
WORK="$(mktemp -d)"
trap 'signed_in_server_stop; [ -n "${LOGS:-}" ] && cp -r "$WORK" "$LOGS"; rm -rf "$WORK"' EXIT

timed() {  # method path [body] -> server ms
  local h
  h=$(curl -fs -o "$WORK/reply.json" -D - -X "$1" -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    ${3:+--data "$3"} "http://127.0.0.1:$PORT$2") || { echo "$1 $2 failed: $(cat "$WORK/reply.json")" >&2; exit 1; }
  echo "$h" | tr -d '\r' | sed -n 's/^[Ss]erver-[Tt]iming: app;dur=\([0-9.]*\).*/\1/p'
}
cardOf() {  # code -> "id<TAB>PUT body without txt" of the card of that code
  curl -fs -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/v1/account-cards?search=$1&pageSize=50" |
    python3 -c '
import json, sys
d = json.load(sys.stdin)
items = next(v for v in ([d] + list(d.values()) if isinstance(d, dict) else [d]) if isinstance(v, list))
c = next(c for c in items if c["code"] == sys.argv[1])
body = {k: c[k] for k in ("code", "type", "mainParentId", "endParentId", "isActive") if c.get(k) not in (None, "", 0)}
print(str(c["id"]) + "\t" + json.dumps(body))' "$1"
}
cardBody() {  # body txt
  python3 -c 'import json, sys; b = json.loads(sys.argv[1]); b["txt"] = sys.argv[2]; print(json.dumps(b))' "$1" "$2"
}

n=0
for b in $BUILDS; do
  n=$((n + 1))
  case "$b" in /*) ;; *) b="$ROOT/$b" ;; esac
  mkdir -p "$WORK/$n/data"
  cp "$MAIN" "$WORK/$n/data/QORVANDB.FDB"; cp "$FILES" "$WORK/$n/data/QORVANDBFILES.FDB"
  (
    MAIN="$WORK/$n/data/QORVANDB.FDB" FILES="$WORK/$n/data/QORVANDBFILES.FDB" SERVER="$b/bin/qorvan-server"
    signed_in_server_start "$WORK/$n" "$PORT" || exit 1
    signed_in_token "$PORT" || { cat "$WORK/$n/server.log" >&2; exit 1; }
    echo "$b: first trial balance after the start $(timed GET "$TARGET") ms"
    echo "$b: second $(timed GET "$TARGET") ms"
    sleep "$FOLD_WAIT"
    echo "$b: steady $(timed GET "$TARGET") ms $(timed GET "$TARGET") ms"
    IFS=$'\t' read -r bench benchBody < <(cardOf "B-017")
    IFS=$'\t' read -r seed seedBody < <(cardOf "${SEED_CODE:-111}")
    for ((r = 1; r <= ROUNDS; r++)); do
      timed PUT "/api/v1/account-cards/$bench" "$(cardBody "$benchBody" "Bench renamed $r")" >/dev/null
      a=$(timed GET "$TARGET"); a2=$(timed GET "$TARGET")
      timed PUT "/api/v1/account-cards/$seed" "$(cardBody "$seedBody" "Seed renamed $r")" >/dev/null
      s=$(timed GET "$TARGET"); s2=$(timed GET "$TARGET")
      echo "$b: round $r after a bench card's rename $a ms (then $a2), after a seed card's $s ms (then $s2)"
    done
    signed_in_server_stop
    # A second start on the same database: its writes of cards have been
    # made once already.
    signed_in_server_start "$WORK/$n" "$PORT" || exit 1
    signed_in_token "$PORT" || { cat "$WORK/$n/server.log" >&2; exit 1; }
    echo "$b: restarted: first trial balance $(timed GET "$TARGET") ms"
    sleep "$FOLD_WAIT"
    echo "$b: restarted: steady $(timed GET "$TARGET") ms"
    timed PUT "/api/v1/account-cards/$bench" "$(cardBody "$benchBody" "Bench renamed again")" >/dev/null
    a=$(timed GET "$TARGET"); a2=$(timed GET "$TARGET")
    timed PUT "/api/v1/account-cards/$seed" "$(cardBody "$seedBody" "Seed renamed again")" >/dev/null
    s=$(timed GET "$TARGET"); s2=$(timed GET "$TARGET")
    echo "$b: restarted: after a bench card's rename $a ms (then $a2), after a seed card's $s ms (then $s2)"
    signed_in_server_stop
  )
done
