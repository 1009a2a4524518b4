#!/usr/bin/env bash
# Takes docs/main-window.png: the program under Xvfb with a few events, one of them playing
# into a private PulseAudio null sink. Needs a build of the program (scripts/run does one).
#   xvfb-run -a -s "-screen 0 1280x600x24" tools/main_window_shot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
g++ -std=c++20 -fPIC tools/screen_grab.cpp -o "$work/screen_grab" \
  $(pkg-config --cflags --libs Qt6Widgets)

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
app=
stop() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  pulse_stop || true
}
trap stop EXIT

# Every event's file is there, so no warning of missing files covers the window.
for name in Chime Bell Break Closing Weekend; do
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=60" -ac 2 -ar 44100 \
    "$work/$name.wav"
done
# The playing event falls due three seconds from now, every day.
IFS=: read -r h m s <<<"$(date -d '+3 seconds' +%H:%M:%S)"
due=$((10#$h * 3600 + 10#$m * 60 + 10#$s))
mkdir -p "$work/config/Veltrano/Sonarelle"
cat >"$work/config/Veltrano/Sonarelle/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Events>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="$work/Bell.wav" Volume="-6"/>
    <Event TimeSeconds="$due" Name="Now playing" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="-1" AudioFile="$work/Chime.wav" Volume="-12"/>
    <Event TimeSeconds="36000" Name="Break" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="$work/Break.wav" Volume="0"/>
    <Event TimeSeconds="55800" Name="Closing announcement" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="0" AudioFile="$work/Closing.wav" Volume="-3"/>
    <Event TimeSeconds="64800" Name="Weekend chime" Mon="0" Tue="0" Wed="0" Thu="0" Fri="0" Sat="-1" Sun="-1" AudioFile="$work/Weekend.wav" Volume="0"/>
  </Events>
</Schedule>
XML
# The file is in time order as long as it is taken between 08:00 and 10:00.
XDG_CONFIG_HOME="$work/config" LANG=en_US.UTF-8 build/sonarelle &
app=$!
sleep 6
"$work/screen_grab" "$root/docs/main-window.png"
echo "saved docs/main-window.png"
