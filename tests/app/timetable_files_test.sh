#!/usr/bin/env bash
# The program's --export and --import end to end: the JSON export validates against the
# published schema (Debian's python3-jsonschema), both formats come back byte for byte, an
# import creates a settings file that is missing, and a bad file changes nothing. Zones, an
# event's zone, outputs and priority go through both; a timetable without them is written as
# before.
set -euo pipefail
program=$1
schema=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

printf '%s\r\n' \
  '<?xml version="1.0" encoding="UTF-8"?>' \
  '<Schedule>' \
  '  <Settings>' \
  '    <Window Top="10" Left="20" Height="400" Width="700" />' \
  '    <AudioDevice>1</AudioDevice>' \
  '    <MinimiseToTray>-1</MinimiseToTray>' \
  '    <StartMinimised>0</StartMinimised>' \
  '    <Defaults TimeSeconds="0" Name="" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="" Volume="0">' \
  '      <Range Start="0" End="0" />' \
  '      <Fade In="0" Out="0" />' \
  '    </Defaults>' \
  '    <Zones>' \
  '      <Zone Name="Hall, &quot;east&quot;">' \
  '        <Output Name="alsa_output.hall" />' \
  '        <Output Name="alsa_output.side" />' \
  '      </Zone>' \
  '    </Zones>' \
  '  </Settings>' \
  '  <Events>' \
  '    <Event TimeSeconds="28800" Name="Bell, &quot;first&quot;&#10;two lines" Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1" Sat="0" Sun="0" AudioFile="/srv/a,b.mp3" Volume="-6" Zone="Hall, &quot;east&quot;" Priority="Announcement" DayTypes="Normal|Prüfungstag">' \
  '      <Range Start="100" End="9000" />' \
  '      <Fade In="0" Out="500" />' \
  '    </Event>' \
  '    <Event TimeSeconds="32400" Name="試験開始" Mon="-1" Tue="0" Wed="0" Thu="0" Fri="0" Sat="0" Sun="0" AudioFile="/srv/試験.wav" Volume="0" OnHolidays="-1" Outputs="alsa_output.side|alsa_output.hall" Priority="Alarm" DayTypes="Prüfungstag">' \
  '      <Range Start="0" End="0" />' \
  '      <Fade In="0" Out="0" />' \
  '    </Event>' \
  '  </Events>' \
  '  <Holidays>' \
  '    <Holiday From="2026-12-21" To="2027-01-01" Name="Winter, &quot;break&quot;" />' \
  '  </Holidays>' \
  '  <DayTypes>' \
  '    <DayType Name="Prüfungstag">' \
  '      <Dates From="2027-01-18" To="2027-01-19" />' \
  '    </DayType>' \
  '  </DayTypes>' \
  '</Schedule>' >"$dir/settings.xml"

"$program" --settings "$dir/settings.xml" --export "$dir/out.json" >/dev/null
python3 - "$schema" "$dir/out.json" <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2], encoding="utf-8")))
PY

# Into a settings file that does not exist yet: made, and it exports the same bytes.
"$program" --settings "$dir/new/settings.xml" --import "$dir/out.json" >/dev/null
"$program" --settings "$dir/new/settings.xml" --export "$dir/again.json" >/dev/null
cmp "$dir/out.json" "$dir/again.json"

# Settings -> export -> import -> settings: the same file, the settings untouched.
cp "$dir/settings.xml" "$dir/copy.xml"
"$program" --settings "$dir/copy.xml" --import "$dir/out.json" >/dev/null
cmp "$dir/settings.xml" "$dir/copy.xml"

# CSV: the events, and their bytes again.
"$program" --settings "$dir/settings.xml" --export "$dir/out.csv" >/dev/null
"$program" --settings "$dir/copy.xml" --import "$dir/out.csv" >/dev/null
cmp "$dir/settings.xml" "$dir/copy.xml"
"$program" --settings "$dir/copy.xml" --export "$dir/again.csv" >/dev/null
cmp "$dir/out.csv" "$dir/again.csv"

# Where events play and their priority are in both files.
grep -q '"priority": "Alarm"' "$dir/out.json" || { echo "no priority in the JSON" >&2; exit 1; }
grep -q '"zones": \[$' "$dir/out.json" || { echo "no zones in the JSON" >&2; exit 1; }
head -1 "$dir/out.csv" | grep -q ',day_types,zone,outputs,priority' ||
  { head -1 "$dir/out.csv" >&2; exit 1; }

# Without them the CSV's header is the one it always was.
sed -e '/^ *<\/\?Zones\?[ >]/d' -e '/<Output /d' -e 's/ Zone="[^"]*"//' -e 's/ Outputs="[^"]*"//' \
  -e 's/ Priority="[^"]*"//' "$dir/settings.xml" >"$dir/plain.xml"
"$program" --settings "$dir/plain.xml" --export "$dir/plain.csv" >/dev/null
[ "$(head -1 "$dir/plain.csv")" = $'name,time,days,file,volume_db,start_ms,stop_ms,fade_in_ms,fade_out_ms,on_holidays,day_types\r' ] ||
  { head -1 "$dir/plain.csv" >&2; exit 1; }

# A bad field anywhere: named, exit 1, nothing changed; --merge adds nothing twice.
sed 's/"08:00:00"/"8 o clock"/' "$dir/out.json" >"$dir/bad.json"
if "$program" --settings "$dir/copy.xml" --import "$dir/bad.json" 2>"$dir/err"; then
  echo "a bad file was imported" >&2
  exit 1
fi
grep -q '/events/0/time' "$dir/err" || { cat "$dir/err" >&2; exit 1; }
cmp "$dir/settings.xml" "$dir/copy.xml"
sed 's/"Alarm"/"Loud"/' "$dir/out.json" >"$dir/bad.json"
if "$program" --settings "$dir/copy.xml" --import "$dir/bad.json" 2>"$dir/err"; then
  echo "a bad priority was imported" >&2
  exit 1
fi
grep -q '/events/1/priority: "Loud" is not Normal, Announcement or Alarm' "$dir/err" ||
  { cat "$dir/err" >&2; exit 1; }
cmp "$dir/settings.xml" "$dir/copy.xml"
merged=$("$program" --settings "$dir/copy.xml" --import "$dir/out.json" --merge)
grep -q '^0 events added' <<<"$merged" || { echo "$merged" >&2; exit 1; }
cmp "$dir/settings.xml" "$dir/copy.xml"
echo "timetable files: ok"
