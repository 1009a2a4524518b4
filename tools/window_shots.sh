#!/usr/bin/env bash
# Takes docs/warning-bar.png and docs/tray-menu.png under Xvfb: the main window at its first
# size over events whose files are missing, and the notification area's menu. Needs a build
# in build/.
#   tools/window_shots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# shellcheck source=tools/lib/build_tool.sh
source tools/lib/build_tool.sh
build_tool window_shots "$work/window_shots"

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
trap 'pulse_stop || true' EXIT

mkdir -p "$work/config/Veltrano/Sonarelle" "$work/state/Veltrano/Sonarelle"
cat >"$work/config/Veltrano/Sonarelle/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Events>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/bell.mp3" Volume="-6"/>
    <Event TimeSeconds="36000" Name="Break" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/break.ogg" Volume="0"/>
    <Event TimeSeconds="55800" Name="Closing announcement" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="0" AudioFile="/srv/sounds/closing.flac" Volume="-3"/>
  </Events>
</Schedule>
XML
XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" LANG=en_US.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x600x24" "$work/window_shots" \
  "$root/docs/warning-bar.png" "$root/docs/tray-menu.png"
echo "saved docs/warning-bar.png and docs/tray-menu.png"
