#!/usr/bin/env bash
# One image of the journeys' screenshots, so a reviewer sees the product at a glance:
#   $ARTIFACTS/contact-sheet.png   every screenshot in $ARTIFACTS and under $ARTIFACTS/screenshots,
#                                  labelled with its path: the desktop window's first, then the browser's.
# Needs ImageMagick's `montage` (scripts/debian-packages.txt); says so and succeeds without it,
# so a test run never fails for want of a picture.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
artifacts="${ARTIFACTS:-$root/artifacts}"
sheet="$artifacts/contact-sheet.png"
if ! command -v montage >/dev/null; then
  echo "contact-sheet: ImageMagick's montage is not installed (make deps installs it); no sheet made" >&2
  exit 0
fi
# The desktop window's screenshots first (its journey's folder, then those the other window tests
# leave in $ARTIFACTS itself), then the browser's, folder by folder.
mapfile -t files < <(cd "$artifacts" && {
  if [ -d screenshots/desktop ]; then find screenshots/desktop -name '*.png' | sort; fi
  find . -maxdepth 1 -name '*.png' ! -name 'contact-sheet*' | sed 's|^\./||' | sort
  find screenshots -name '*.png' ! -path 'screenshots/desktop/*' | sort
})
if [ "${#files[@]}" -eq 0 ]; then
  echo "contact-sheet: no screenshots in $artifacts yet; run the journeys first" >&2
  exit 0
fi
columns=6
# ImageMagick's default label font (Helvetica) is rarely installed; any sans face fontconfig knows will do.
font=()
face="$(fc-match -f '%{file}' sans 2>/dev/null || true)"
if [ -n "$face" ]; then font=(-font "$face"); fi
# Each picture is shrunk to 320x200 on its own first: montage holds every picture it reads at full
# size, and a hundred and more screenshots exceed the memory and disk ImageMagick's policy allows.
# Each thumbnail then goes on the sheet with its path below it (relative, so labels stay short).
thumbs="$(mktemp -d)"
trap 'rm -rf "$thumbs"' EXIT
pieces=()
for i in "${!files[@]}"; do
  thumb="$thumbs/$(printf '%04d' "$i").png"
  (cd "$artifacts" && nice convert -limit thread 2 "${files[$i]}" -filter box -thumbnail 320x200 "$thumb")
  pieces+=(-label "${files[$i]}" "$thumb")
done
nice montage -limit thread 2 "${pieces[@]}" \
  -geometry 320x200+6+6 -tile "${columns}x" -pointsize 11 "${font[@]}" -background '#1b1714' -fill '#e8dccf' \
  -title "Moxary journeys: ${#files[@]} screenshots" -depth 8 "$sheet.tmp.png"
mv "$sheet.tmp.png" "$sheet"
echo "contact-sheet: $sheet (${#files[@]} screenshots)"
