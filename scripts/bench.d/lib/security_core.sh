# Sourced by the security core benchmarks in scripts/bench.d, run from the repository root: the
# core built natively (Release) with a benchmark program linked against it, and the core
# configured for WebAssembly.

# build_native_bench BUILD PROGRAM: the core in BUILD, and security-core/bench/PROGRAM.cc linked
# against it as BUILD/PROGRAM.
build_native_bench() {
  local build="$1" program="$2"
  cmake -S security-core -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" moxary_security_core moxary_wolfcrypt >/dev/null
  g++ -std=c++20 -O2 -I security-core "security-core/bench/$program.cc" \
    -L "$build" -lmoxary_security_core -lmoxary_wolfcrypt -o "$build/$program"
}

# configure_wasm_build BUILD: the core configured with Emscripten in BUILD, its module written to
# BUILD/module.
configure_wasm_build() {
  local build="$1"
  export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
  emcmake cmake -S security-core -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMOXARY_CLIENT_WASM_DIR="$PWD/$build/module" >/dev/null
  module_type "$build/module" module
}

# module_type DIR TYPE: Node reads the .js files in DIR as TYPE ("module" or "commonjs") whatever
# a package.json in a folder above the clone says.
module_type() {
  mkdir -p "$1"
  printf '{ "type": "%s" }\n' "$2" >"$1/package.json"
}

# build_wasm_bench BUILD PROGRAM: security-core/bench/PROGRAM.cc linked with Emscripten against
# the core configured in BUILD (configure_wasm_build; its libraries are built here), as
# BUILD/PROGRAM/PROGRAM.js, run with `node` and reading files through Node's own file system.
build_wasm_bench() {
  local build="$1" program="$2"
  ninja -C "$build" moxary_security_core moxary_wolfcrypt >/dev/null
  module_type "$build/$program" commonjs
  em++ -std=c++20 -O3 -flto -DWOLFSSL_USER_SETTINGS -I security-core "security-core/bench/$program.cc" \
    "$build/libmoxary_security_core.a" "$build/libmoxary_wolfcrypt.a" -sENVIRONMENT=node -sNODERAWFS=1 \
    -sALLOW_MEMORY_GROWTH=1 -sWASM_ASYNC_COMPILATION=0 -o "$build/$program/$program.js" 2>/dev/null
}
