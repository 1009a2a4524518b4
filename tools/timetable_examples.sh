#!/usr/bin/env bash
# Makes docs/examples/timetable.json and docs/examples/events.csv with the program's own
# --export from a small school timetable (an exam day, a half day, a holiday), for the README.
# Needs a build in build/.
#   tools/timetable_examples.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Schedule>
  <Events>
    <Event TimeSeconds="29700" Name="Exam start" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/bells/exam.mp3" Volume="-6" DayTypes="Exam day"/>
    <Event TimeSeconds="45000" Name="Home time, &quot;early&quot;" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/bells/home.ogg" Volume="0" DayTypes="Normal|Half day"><Range Start="0" End="12500"/><Fade In="0" Out="1500"/></Event>
  </Events>
  <Holidays>
    <Holiday From="2026-12-21" To="2027-01-01" Name="Winter break" />
  </Holidays>
  <DayTypes>
    <DayType Name="Exam day"><Dates From="2027-01-18" To="2027-01-19" /></DayType>
    <DayType Name="Half day"><Dates From="2027-01-29" To="2027-01-29" /></DayType>
  </DayTypes>
</Schedule>
XML
env -u DISPLAY -u WAYLAND_DISPLAY build/sonarelle --settings "$work/settings.xml" \
  --export "$root/docs/examples/timetable.json"
env -u DISPLAY -u WAYLAND_DISPLAY build/sonarelle --settings "$work/settings.xml" \
  --export "$root/docs/examples/events.csv"
