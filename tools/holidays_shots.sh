#!/usr/bin/env bash
# Takes docs/holidays.png, docs/day-types.png and docs/event-properties.png from the program's
# own windows under
# Xvfb, with a private PulseAudio server so the device list is a real one. Needs a build in
# build/.
#   tools/holidays_shots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
# shellcheck source=tools/lib/build_tool.sh
source tools/lib/build_tool.sh
build_tool holidays_shots "$work/holidays_shots"

# shellcheck source=scripts/lib/pulse.sh
source scripts/lib/pulse.sh
pulse_start_null_sink "$work/pulse"
trap 'pulse_stop || true' EXIT

mkdir -p "$work/config/Veltrano/Sonarelle"
cat >"$work/config/Veltrano/Sonarelle/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Settings><Window Top="0" Left="0" Height="300" Width="900"/></Settings>
  <Events>
    <Event TimeSeconds="27000" Name="Doors open" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="-1" AudioFile="/srv/sounds/doors.ogg" Volume="-6" OnHolidays="-1"/>
    <Event TimeSeconds="28800" Name="Morning bell" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/bell.mp3" Volume="-6" DayTypes="Normal|Exam day|Half day"><Range Start="0" End="12500"/><Fade In="0" Out="1500"/></Event>
    <Event TimeSeconds="36000" Name="Break" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/break.ogg" Volume="0"/>
    <Event TimeSeconds="55800" Name="Closing announcement" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="-1" Sun="0" AudioFile="/srv/sounds/closing.flac" Volume="-3"/>
    <Event TimeSeconds="29700" Name="Exam start" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/exam-start.ogg" Volume="-6" DayTypes="Exam day"/>
    <Event TimeSeconds="38700" Name="Exam end" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/exam-end.ogg" Volume="-6" DayTypes="Exam day"/>
    <Event TimeSeconds="45000" Name="Early dismissal" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/sounds/home.ogg" Volume="-3" DayTypes="Half day"/>
  </Events>
  <Holidays>
    <Holiday From="2026-10-26" To="2026-10-30" Name="Autumn break" />
    <Holiday From="2026-12-21" To="2027-01-01" Name="Winter break" />
    <Holiday From="2027-01-08" To="2027-01-08" Name="Staff training day" />
    <Holiday From="2027-02-15" To="2027-02-19" Name="Half term" />
    <Holiday From="2027-03-26" To="2027-04-09" Name="Spring break" />
  </Holidays>
  <DayTypes>
    <DayType Name="Exam day"><Dates From="2027-01-18" To="2027-01-20" /><Dates From="2027-01-25" To="2027-01-26" /></DayType>
    <DayType Name="Half day"><Dates From="2027-01-29" To="2027-01-29" /></DayType>
  </DayTypes>
</Schedule>
XML
XDG_CONFIG_HOME="$work/config" LANG=en_US.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24" \
  "$work/holidays_shots" "$root/docs/holidays.png" "$root/docs/day-types.png" \
  "$root/docs/event-properties.png"
echo "saved docs/holidays.png, docs/day-types.png and docs/event-properties.png"
