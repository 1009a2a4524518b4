# Sourced by the scripts: a private PulseAudio server with a null sink, so sound can be
# played and captured from the sink's monitor on a machine without a sound card.

PULSE_NULL_SINK=sonarelle_null

# pulse_start_null_sink [DIR]: starts the server with its runtime files in DIR and exports
# PULSE_SERVER, PULSE_SINK and SONARELLE_PULSE_MONITOR for the programs started afterwards.
pulse_start_null_sink() {
  local dir=${1:-}
  PULSE_OWN_DIR=
  if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/sonarelle-pulse.XXXXXX)
    PULSE_OWN_DIR=$dir
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  XDG_RUNTIME_DIR=$dir pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=$PULSE_NULL_SINK rate=44100 channels=2" \
    --log-target=file:"$dir/pulse.log" 2>/dev/null || true
  export PULSE_SERVER="unix:$dir/pulse/native"
  local i
  for i in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "pulse: could not start a PulseAudio server (see $dir/pulse.log)" >&2
    return 1
  fi
  export PULSE_SINK=$PULSE_NULL_SINK
  export SONARELLE_PULSE_MONITOR=$PULSE_NULL_SINK.monitor
  # An idle null sink can hold a new stream back for seconds; a silent stream keeps it awake.
  pacat --playback --raw --format=s16le --rate=44100 --channels=2 --latency-msec=50 \
    /dev/zero >/dev/null 2>&1 &
  PULSE_KEEPALIVE_PID=$!
  PULSE_RUNTIME_DIR=$dir
  trap pulse_stop EXIT
}

pulse_stop() {
  # Runs from an EXIT trap under set -e: no step may fail, or the server is left behind.
  if [ -n "${PULSE_KEEPALIVE_PID:-}" ]; then
    kill "$PULSE_KEEPALIVE_PID" 2>/dev/null || true
  fi
  if [ -n "${PULSE_RUNTIME_DIR:-}" ]; then
    local pid i
    pid=$(cat "$PULSE_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
    XDG_RUNTIME_DIR=$PULSE_RUNTIME_DIR pulseaudio --kill 2>/dev/null || true
    # Wait for the server to go before its runtime folder is removed.
    for i in $(seq 50); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if [ -n "${PULSE_OWN_DIR:-}" ]; then
    rm -rf "$PULSE_OWN_DIR"
  fi
  PULSE_KEEPALIVE_PID= PULSE_RUNTIME_DIR= PULSE_OWN_DIR=
  return 0
}
