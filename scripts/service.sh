#!/usr/bin/env bash
# Starts the local service double alone on 127.0.0.1:$MOXARY_DEV_PORT (47811 unless set), with the
# same kept manifest key as `make run`, until Ctrl-C. Its first output line is the JSON object
# {"url": …, "manifestSigningKey": …} that a client build takes as its settings. It starts empty
# and forgets everything when it stops (only `make run` keeps the double's state).
#   --web   also serve the web client from Vite's development server on
#           http://127.0.0.1:$MOXARY_WEB_PORT (5173 unless set), built against the double, with
#           invite links on the double's address, whose page for them points back to the web
#           client (stops the double when Vite stops)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/service-double.sh
port="${MOXARY_DEV_PORT:-$MOXARY_DEFAULT_DEV_PORT}"
dev="$(realpath -m "${MOXARY_DEV_DIR:-$root/build/dev}")"
mkdir -p "$dev"
if loopback_port_in_use "$port"; then
  echo "service: 127.0.0.1:$port is already in use (another \`make run\` or \`make service\`?)." >&2
  echo "service: stop that program, or use another port: MOXARY_DEV_PORT=<port> make service" >&2
  exit 1
fi

if [ "${1:-}" != "--web" ]; then
  cd testing/service
  exec node --import tsx src/main.ts --port "$port" --manifest-key-file "$dev/manifest-key.pem"
fi

web_port="${MOXARY_WEB_PORT:-5173}"
if ! [[ "$web_port" =~ ^[0-9]+$ ]] || [ "$web_port" -lt 1 ] || [ "$web_port" -gt 65535 ]; then
  echo "web: MOXARY_WEB_PORT must be a port number (1-65535), not '$web_port'" >&2
  exit 2
fi
if loopback_port_in_use "$web_port"; then
  echo "web: 127.0.0.1:$web_port is already in use; pick another port: MOXARY_WEB_PORT=<port> make web" >&2
  exit 1
fi
web="http://127.0.0.1:$web_port"
trap stop_service_double EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_service_double "$port" "$dev/manifest-key.pem" "$dev/service.log" --web-client-url "$web"
echo "service: double at $DOUBLE_URL (output: $dev/service.log), manifest signing key $DOUBLE_KEY"
echo "web: the web client at $web"
cd client
VITE_API_BASE_URL="$DOUBLE_URL" VITE_WEB_BASE_URL="$DOUBLE_URL" VITE_MANIFEST_SIGNING_KEY="$DOUBLE_KEY" \
  npx --no-install vite --host 127.0.0.1 --port "$web_port" --strictPort
