#!/usr/bin/env bash
# Whether the desktop window's engine (WebKitGTK) runs a build of the WebAssembly module: a
# WebKit web view under xvfb-run validates a SIMD128 module and the module, and answers
# verify_room_admission_json(INPUT) as Node does with the same module. Exits 0 only then.
#   webkit_wasm_check.sh MODULE_DIR ROOM_ADMISSION_INPUT_JSON
# (room_admission_bench --write-input DIR writes such inputs; any admission input will do.)
set -euo pipefail
here="$(cd "$(dirname "$0")/webkit_wasm_check" && pwd)"
module="$(cd "$1" && pwd)"; input="$(realpath "$2")"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
gcc -O1 "$here/window.c" -o "$work/window" $(pkg-config --cflags --libs webkit2gtk-4.1)
cp "$here/page.html" "$work/index.html"
ln -s "$module" "$work/module"
ln -s "$input" "$work/input.json"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break; sleep 0.1; done
want="$(node "$here/node_answer.mjs" "$module" "$input")"
got="$(xvfb-run -a "$work/window" "http://127.0.0.1:$port/index.html" 2>/dev/null)"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1): $got"
echo "Node $(node --version): $want"
[[ "$got" == "simd128=true module=true $want" ]]
