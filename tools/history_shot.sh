#!/usr/bin/env bash
# Takes docs/history.png: the History window under Xvfb over a made-up week of the as-played
# log. Needs a build in build/.
#   tools/history_shot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# shellcheck source=tools/lib/build_tool.sh
source tools/lib/build_tool.sh
build_tool history_shot "$work/history_shot"

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
trap 'pulse_stop || true' EXIT

mkdir -p "$work/config/Veltrano/Sonarelle" "$work/state/Veltrano/Sonarelle"
cat >"$work/config/Veltrano/Sonarelle/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Settings><Window Top="0" Left="0" Height="300" Width="900"/></Settings>
  <Events>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/bell.mp3" Volume="-6"/>
  </Events>
</Schedule>
XML
cat >"$work/state/Veltrano/Sonarelle/played.jsonl" <<'JSONL'
{"due":"2026-03-02T08:00:00+01:00","heard":"2026-03-02T08:00:00.004+01:00","late_ms":4,"event":"Morning bell","file":"/srv/sounds/bell.mp3","device":"Built-in Audio Analog Stereo","result":"played","reason":null}
{"due":"2026-03-02T10:00:00+01:00","heard":"2026-03-02T10:00:00.003+01:00","late_ms":3,"event":"Break","file":"/srv/sounds/break.ogg","device":"Built-in Audio Analog Stereo","result":"played","reason":null}
{"due":null,"heard":"2026-03-02T11:42:17.512+01:00","late_ms":null,"event":"","file":"","device":"Built-in Audio Analog Stereo","result":"output","reason":"USB speakers lost: on the default output"}
{"due":"2026-03-02T15:30:00+01:00","heard":null,"late_ms":null,"event":"Closing announcement","file":"/srv/sounds/closing.flac","device":"Built-in Audio Analog Stereo","result":"failed","reason":"file missing"}
{"due":"2026-03-03T08:00:00+01:00","heard":"2026-03-03T08:00:37.250+01:00","late_ms":37250,"event":"Morning bell","file":"/srv/sounds/bell.mp3","device":"Built-in Audio Analog Stereo","result":"late","reason":null}
{"due":"2026-03-03T10:00:00+01:00","heard":"2026-03-03T10:00:00.002+01:00","late_ms":2,"event":"Break","file":"/srv/sounds/break.ogg","device":"Built-in Audio Analog Stereo","result":"played","reason":null}
{"due":"2026-03-04T08:00:00+01:00","heard":null,"late_ms":null,"event":"Morning bell","file":"/srv/sounds/bell.mp3","device":"Built-in Audio Analog Stereo","result":"skipped","reason":"holiday"}
JSONL
XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" LANG=en_US.UTF-8 \
  xvfb-run -a -s "-screen 0 1024x768x24" "$work/history_shot" "$root/docs/history.png"
echo "saved docs/history.png"
