# Starting and stopping the local service double (testing/service) from scripts; sourced, not run.
#   start_service_double PORT KEY_FILE LOG [OPTION...]
#                                            starts it on 127.0.0.1:PORT (0: any free port) with the
#                                            manifest key kept in KEY_FILE, its output in LOG, its
#                                            errors on our standard error and the double's OPTIONs
#                                            (--state-file PATH, --web-client-url URL); sets
#                                            DOUBLE_PID, DOUBLE_URL and DOUBLE_KEY, or says why and
#                                            returns 1
#   stop_service_double                      stops it (SIGTERM, then SIGKILL after 5 s)
# shellcheck shell=bash

# The fixed port of the development flavour: the client and the window's policy are built for it.
MOXARY_DEFAULT_DEV_PORT=47811
DOUBLE_PID=""

# Whether something on this machine accepts connections on 127.0.0.1:PORT.
loopback_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_service_double() {
  local port="$1" key_file log="$3" root line
  key_file="$(realpath -m "$2")"
  shift 3
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [ "$port" != 0 ] && loopback_port_in_use "$port"; then
    echo "service double: 127.0.0.1:$port is already in use (another \`make run\` or \`make service\`?)." >&2
    echo "service double: stop that program, or use another port: MOXARY_DEV_PORT=<port> make run" >&2
    return 1
  fi
  mkdir -p "$(dirname "$log")"
  : >"$log"
  (cd "$root/testing/service" &&
    exec node --import tsx src/main.ts --port "$port" --manifest-key-file "$key_file" "$@") >"$log" &
  DOUBLE_PID=$!
  local waited=0
  while :; do
    line="$(head -n 1 "$log")"
    if [ -n "$line" ] && [ "$(wc -l <"$log")" -ge 1 ]; then break; fi
    if ! kill -0 "$DOUBLE_PID" 2>/dev/null || [ "$waited" -ge 300 ]; then
      echo "service double: it did not start (its errors are above)." >&2
      stop_service_double
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  read -r DOUBLE_URL DOUBLE_KEY < <(node -e '
    const j = JSON.parse(process.argv[1]);
    console.log(j.url + " " + j.manifestSigningKey);' "$line")
}

stop_service_double() {
  [ -n "$DOUBLE_PID" ] || return 0
  if kill -TERM "$DOUBLE_PID" 2>/dev/null; then
    local i
    for i in $(seq 50); do
      kill -0 "$DOUBLE_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$DOUBLE_PID" 2>/dev/null || true
  fi
  wait "$DOUBLE_PID" 2>/dev/null || true
  DOUBLE_PID=""
}
