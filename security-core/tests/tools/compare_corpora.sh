#!/usr/bin/env bash
# Records what a build of the core answers, and compares two such records: a change meant to keep
# behaviour (a refactoring of the record readers and writers, say) is recorded before and after.
#
#   compare_corpora.sh record NATIVE_BUILD_DIR MODULE_DIR OUT_DIR
#       NATIVE_BUILD_DIR: a native CMake build of security-core (its libraries are linked into
#       record_answers.cc, compiled against that build's own sources); MODULE_DIR: the
#       WebAssembly module built from the same sources (security-core.mjs + .wasm), or "-".
#       Writes OUT_DIR/cases.tsv (every input: fuzz corpus and the admission fuzz seeds, the
#       committed export tables, the forge's admissions and one-change variants of them),
#       native.txt (each answer, with the admission refusal's detail), records.txt (every object
#       in the forge's inputs and its variants read as every record type and written back) and
#       wasm.txt (the module's answers to the same cases).
#   compare_corpora.sh compare BEFORE_DIR AFTER_DIR
#       Exits 0 only if all four files are identical, and the module answered as the native build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

record() {
  local build out src module
  build="$(cd "$1" && pwd)"; module="$2"; out="$3"
  src="$(sed -n 's/^moxary_security_core_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")"
  [ -n "$src" ] || src="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
  [ -d "$src/objects" ] || src="$src/security-core"
  mkdir -p "$out/seeds"
  nice g++ -std=c++20 -O2 -DWOLFSSL_USER_SETTINGS -I "$src" \
    "$here/record_answers.cc" "$src/fuzz/admission_fuzz.cc" \
    "$build/libmoxary_security_core.a" "$build/libmoxary_wolfcrypt.a" -o "$out/record_answers"
  "$out/record_answers" seeds "$out/seeds"
  "$out/record_answers" cases "$out/cases.tsv" "$src" "$src/fuzz/corpus" "$out/seeds"
  "$out/record_answers" answer "$out/cases.tsv" > "$out/native.txt"
  "$out/record_answers" records > "$out/records.txt"
  if [ "$module" != - ]; then
    node "$here/record_answers.mjs" "$module" "$out/cases.tsv" > "$out/wasm.txt"
  fi
  echo "recorded $(wc -l < "$out/cases.tsv") cases, $(tail -1 "$out/records.txt") in $out"
}

compare() {
  local status=0 file
  for file in cases.tsv native.txt records.txt wasm.txt; do
    if [ ! -f "$1/$file" ] && [ ! -f "$2/$file" ]; then continue; fi
    if cmp -s "$1/$file" "$2/$file"; then
      echo "same: $file ($(wc -l < "$2/$file") lines)"
    else
      echo "DIFFERENT: $file"; diff "$1/$file" "$2/$file" | head -20; status=1
    fi
  done
  if [ -f "$2/wasm.txt" ]; then
    if cmp -s <(cut -f1-6 "$2/native.txt") "$2/wasm.txt"; then
      echo "same: the module's answers and the native answers"
    else
      echo "DIFFERENT: the module's answers and the native answers"
      diff <(cut -f1-6 "$2/native.txt") "$2/wasm.txt" | head -20; status=1
    fi
  fi
  return $status
}

case "${1:-}" in
  record) [ $# -eq 4 ] || { echo "usage: $0 record NATIVE_BUILD_DIR MODULE_DIR|- OUT_DIR" >&2; exit 2; }; record "$2" "$3" "$4" ;;
  compare) [ $# -eq 3 ] || { echo "usage: $0 compare BEFORE_DIR AFTER_DIR" >&2; exit 2; }; compare "$2" "$3" ;;
  *) echo "usage: $0 record NATIVE_BUILD_DIR MODULE_DIR|- OUT_DIR | compare BEFORE_DIR AFTER_DIR" >&2; exit 2 ;;
esac
