#!/usr/bin/env bash
# Shows the main window; without a display it is built offscreen and a
# picture of it is saved instead.
set -euo pipefail
build=${1:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec "$build/app/kwupload"
fi
QT_QPA_PLATFORM=offscreen "$build/tools/kwshot" "$build/kwupload-window.png"
