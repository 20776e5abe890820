# Sourced by the benchmark scripts that run the real server.

# A bare report-engine root, as the tests' servers have, unless a bench names
# the engine: else the first sign-in starts a report daemon (a browser) that
# outlives the bench and loads the benches after it.
if [ -z "${QORVAN_REPORT_ENGINE_ROOT:-}" ]; then
  QORVAN_REPORT_ENGINE_ROOT="${TMPDIR:-/tmp}/qorvan-bench-no-report-engine"
  mkdir -p "$QORVAN_REPORT_ENGINE_ROOT" && : >"$QORVAN_REPORT_ENGINE_ROOT/cli.js"
  export QORVAN_REPORT_ENGINE_ROOT
fi

# Waits up to 20 s until the server answers health; when it stops first,
# shows its log and fails.
#
#   server_wait_up <api base url> <server pid> <server log>
server_wait_up() {
  for _ in $(seq 1 900); do
    if curl -fs "$1/health" >/dev/null 2>&1; then return 0; fi
    if ! kill -0 "$2" 2>/dev/null; then cat "$3" >&2; return 1; fi
    sleep 0.1
  done
  echo "$(basename "$0"): $1/health does not answer" >&2
  return 1
}

# Signs in to an embedded database pair and prints the session token; on
# failure shows the server log and fails.
#
#   server_sign_in <api base url> <user> <password> <main db> <files db> <server log>
server_sign_in() {
  local body token
  body=$(printf '{"username":"%s","password":"%s","clientPlatform":"web","connection":{"connectionType":"embedded","database":"%s","filesDatabase":"%s"}}' \
    "$2" "$3" "$4" "$5")
  token=$(curl -fs -X POST -H 'Content-Type: application/json' -d "$body" "$1/auth/login" |
    sed -n 's/.*"token":"\([0-9a-f]\{64\}\)".*/\1/p')
  if [ -z "$token" ]; then
    echo "sign-in failed" >&2
    cat "$6" >&2
    return 1
  fi
  printf '%s' "$token"
}
