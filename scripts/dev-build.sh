#!/usr/bin/env bash
# Builds the development flavour that `make run` starts: the client and the desktop host pointed at
# the local service double on http://127.0.0.1:$MOXARY_DEV_PORT instead of the production service.
#   build/dev/client-dist     the client, built with VITE_API_BASE_URL and VITE_WEB_BASE_URL (the
#                             double's address: it answers invite links, /join/<code>, with a page
#                             saying how to join) and the manifest signing key
#   build/dev/native          the host (target `moxary` only), embedding that client, whose content
#                             security policy allows http:// and ws:// on that loopback port
#   build/dev/manifest-key.pem  the double's manifest signing key, kept across runs so the client
#                             built with its public half keeps matching the double
#   build/dev/dev.env         the settings of this build, read by scripts/run.sh and the tests
# The production build (build/native from client/dist) is untouched. Quick when nothing changed:
# unchanged client files keep their dates, so the host is neither re-embedded nor relinked.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/service-double.sh

port="${MOXARY_DEV_PORT:-$MOXARY_DEFAULT_DEV_PORT}"
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "dev-build: MOXARY_DEV_PORT must be a port number (1-65535), not '$port'" >&2
  exit 2
fi
dev="$(realpath -m "${MOXARY_DEV_DIR:-$root/build/dev}")"
origin="http://127.0.0.1:$port"
mkdir -p "$dev"

# The manifest signing key: ask the double (on any free port) for the public half of the kept key.
key_file="$dev/manifest-key.pem"
public_file="$dev/manifest-signing-key"
if [ ! -s "$key_file" ] || [ ! -s "$public_file" ] || [ "$key_file" -nt "$public_file" ]; then
  start_service_double 0 "$key_file" "$dev/service-keygen.log"
  stop_service_double
  printf '%s\n' "$DOUBLE_KEY" >"$public_file"
fi
manifest_key="$(cat "$public_file")"

# The client. VITE_MANIFEST_SIGNING_KEY is the client's manifest signing key setting once it reads
# one; until then Vite ignores it.
staging="$dev/client-dist.next"
(cd client && VITE_API_BASE_URL="$origin" VITE_WEB_BASE_URL="$origin" VITE_MANIFEST_SIGNING_KEY="$manifest_key" \
  npx --no-install vite build --outDir "$staging" --emptyOutDir --logLevel warn)
out="$dev/client-dist"
mkdir -p "$out"
(cd "$staging" && find . -type f) | while IFS= read -r f; do
  if ! cmp -s "$staging/$f" "$out/$f"; then
    mkdir -p "$(dirname "$out/$f")"
    cp "$staging/$f" "$out/$f"
  fi
done
(cd "$out" && find . -type f) | while IFS= read -r f; do
  [ -e "$staging/$f" ] || rm -f "$out/$f"
done
find "$out" -mindepth 1 -type d -empty -delete
rm -rf "$staging"

# The host, configured again only when its settings change (Ninja re-runs CMake for edits).
settings="MOXARY_CLIENT_DIST=$out MOXARY_API_ORIGIN=$origin"
if [ ! -f "$dev/native/build.ninja" ] || [ "$(cat "$dev/native/.dev-settings" 2>/dev/null)" != "$settings" ]; then
  cmake -S . -B "$dev/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXARY_CLIENT_DIST="$out" -DMOXARY_API_ORIGIN="$origin" >/dev/null
  printf '%s' "$settings" >"$dev/native/.dev-settings"
fi
cmake --build "$dev/native" --target moxary -j "${JOBS:-$(nproc)}"

cat >"$dev/dev.env" <<EOF
MOXARY_DEV_PORT=$port
MOXARY_DEV_ORIGIN=$origin
MOXARY_DEV_MANIFEST_SIGNING_KEY=$manifest_key
EOF
echo "dev-build: $dev/native/host/moxary talks to the service double at $origin"
