#!/usr/bin/env bash
# Takes docs/settings.png, docs/about.png, docs/event-properties.png and docs/event-menu.png
# from the program's own windows under Xvfb, with a
# private PulseAudio server so the device list is a real one. Needs a build in build/.
#   tools/dialog_shots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# shellcheck source=tools/lib/build_tool.sh
source tools/lib/build_tool.sh
build_tool dialog_shots "$work/dialog_shots"

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" xvfb-run -a -s "-screen 0 1024x768x24" \
  "$work/dialog_shots" "$root/docs/settings.png" "$root/docs/about.png" \
  "$root/docs/event-properties.png" "$root/docs/event-menu.png"
echo "saved docs/settings.png, docs/about.png, docs/event-properties.png, docs/event-menu.png"
