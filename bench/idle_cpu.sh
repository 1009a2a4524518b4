#!/usr/bin/env bash
# Idle cost of the whole program: build/sonarelle (or $1) offscreen on the sound server of the
# environment, once with an empty schedule and once with a running schedule whose next event
# is hours away, CPU share over a minute (SECONDS=$2, default 60) from /proc. The reference
# beside it, measured over the same minutes: the process given as $3 (scripts/bench passes
# the silent pacat that keeps the null sink awake: an output that plays silence all along).
set -euo pipefail
program=${1:-build/sonarelle}
seconds=${2:-60}
reference=${3:-}
tck=$(getconf CLK_TCK)
dir=$(mktemp -d /tmp/sonarelle-idle.XXXXXX)
trap 'rm -rf "$dir"' EXIT

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME SETTINGS: starts the program with SETTINGS (may be empty) and prints the share.
measure() {
  local name=$1 settings=$2 config="$dir/$1"
  mkdir -p "$config/Veltrano/Sonarelle"
  [ -n "$settings" ] && printf '%s\n' "$settings" >"$config/Veltrano/Sonarelle/settings.xml"
  XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=offscreen "$program" >"$dir/$name.log" 2>&1 &
  local pid=$!
  sleep 8  # started, and its output has had time to rest
  local p0 r0=0 t0 p1 r1=0 t1
  p0=$(ticks $pid); [ -n "$reference" ] && r0=$(ticks "$reference"); t0=$(date +%s.%N)
  sleep "$seconds"
  p1=$(ticks $pid); [ -n "$reference" ] && r1=$(ticks "$reference"); t1=$(date +%s.%N)
  kill $pid
  wait $pid 2>/dev/null || true
  python3 - "$name" "$p0" "$p1" "$r0" "$r1" "$t0" "$t1" "$tck" "$reference" <<'PY'
import sys
name, p0, p1, r0, r1, t0, t1, tck, ref = sys.argv[1:]
span = float(t1) - float(t0)
share = lambda a, b: 100.0 * (float(b) - float(a)) / float(tck) / span
line = "  %-38s %.2f %% of a core over %.0f s" % (name, share(p0, p1), span)
if ref:
    line += " (reference, an output playing silence: %.2f %%)" % share(r0, r1)
print(line)
PY
}

later=$(( ( $(date +%s) - $(date -d 'today 00:00' +%s) + 3 * 3600 ) % 86400 ))
tone="$dir/later.wav"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=1" "$tone"
echo "idle cost of the program (offscreen, nothing sounding or prepared):"
measure "empty schedule" ""
measure "next event in 3 hours" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<Schedule><Settings><AudioDevice>0</AudioDevice></Settings><Events>
<Event TimeSeconds=\"$later\" Name=\"Later\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" Thu=\"-1\" Fri=\"-1\" Sat=\"-1\" Sun=\"-1\" AudioFile=\"$tone\" Volume=\"0\" />
</Events></Schedule>"
echo "  goal: under 0.5 % of a core"
