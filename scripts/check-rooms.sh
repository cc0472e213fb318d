#!/usr/bin/env bash
# Checks that each room of the software DSK, the platform and the band view
# includes only what its library may use (the same rules as the
# CMakeLists.txt of each folder). Prints each include that breaks a rule;
# exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the project folders its files may include, besides its own.
rules=(
  "dsk/dsp:"
  "dsk/audio:dsk/dsp"
  "dsk/band:dsk/dsp dsk/board/tx_word.h"
  "dsk/board:dsk/dsp"
  "dsk/lines:dsk/board dsk/dsp platform/uart platform/process platform/station"
  "dsk/modems:dsk/board dsk/dsp dsk/audio dsk/band dsk/lines platform/process platform/station platform/speaker.h"
  "dsk/band_view:dsk/modems dsk/board dsk/dsp dsk/band/varicode.h band_view"
  "band_view:platform/process"
  "platform/process:"
  "platform/station:platform/process"
  "platform/uart:platform/process platform/station"
  "platform/console:platform/process band_view operating"
  "operating:platform/process"
  "platform/control:platform/process platform/station/line_guard.h band_view/band_view_feed.h platform/console/cp437.h operating"
)
# System headers that belong to one room only.
sound=(portaudio.h sndfile.h soxr.h)
terminal=(curses.h ncurses.h ncursesw/ term.h)

status=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  allowed="$folder ${rule#*:}"
  for file in $(git ls-files "$folder/*.h" "$folder/*.cpp"); do
    while IFS= read -r inc; do
      ok=0
      for a in $allowed; do
        case "$inc" in "$a"/* | "$a") ok=1 ;; esac
      done
      if ((!ok)); then
        echo "$file includes \"$inc\", outside what $folder may use"
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    case "$folder" in dsk/audio | dsk/dsp) continue ;; esac
    for h in "${sound[@]}"; do
      if grep -q "^#include <$h>" "$file"; then
        echo "$file includes <$h>: sound belongs to dsk/audio"
        status=1
      fi
    done
    if [ "$folder" != platform/station ] && grep -q "^#include <hamlib/" "$file"; then
      echo "$file includes <hamlib/...>: rig control belongs to platform/station"
      status=1
    fi
    [ "$folder" = platform/console ] && continue
    for h in "${terminal[@]}"; do
      if grep -q "^#include <$h" "$file"; then
        echo "$file includes <$h>: the terminal belongs to platform/console"
        status=1
      fi
    done
  done
done
exit $status
