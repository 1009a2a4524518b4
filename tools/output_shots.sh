#!/usr/bin/env bash
# Takes docs/output-fallback.png and docs/settings-absent-output.png under Xvfb: a private
# PulseAudio server with the outputs HallA and HallC, and a settings file that chose HallB.
# Needs a build in build/.
#   tools/output_shots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# shellcheck source=tools/lib/build_tool.sh
source tools/lib/build_tool.sh
build_tool output_shots "$work/output_shots"

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
for hall in HallA HallC; do
  pactl load-module module-null-sink sink_name=$hall sink_properties=device.description=$hall \
    >/dev/null
done
mkdir -p "$work/config/Veltrano/Sonarelle"
cat >"$work/config/Veltrano/Sonarelle/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Settings>
    <Window Top="0" Left="0" Height="200" Width="760"/>
    <AudioDevice>2</AudioDevice>
    <AudioOutput Name="HallB"/>
  </Settings>
  <Events>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="" Volume="-6"/>
  </Events>
</Schedule>
XML
XDG_CONFIG_HOME="$work/config" LANG=en_US.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24" \
  "$work/output_shots" "$root/docs/output-fallback.png" "$root/docs/settings-absent-output.png"
echo "saved docs/output-fallback.png, docs/settings-absent-output.png"
