# Sourced by the tests and scripts: a private PipeWire server (pipewire, wireplumber and its
# PulseAudio server pipewire-pulse) on a private D-Bus session, its runtime files in a folder
# of its own. Its sinks are made through the pulse server (pactl load-module).

# pipewire_start DIR: starts the D-Bus session (once per DIR) and the servers, and waits until
# the pulse server answers at unix:DIR/pulse/native. Sets no trap: pipewire_stop DIR ends them.
pipewire_start() {
  local dir=$1 i
  mkdir -p "$dir"
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR=$dir
  if ! [ -S "$dir/bus" ]; then
    dbus-daemon --session --fork --address="unix:path=$dir/bus" --print-pid >"$dir/dbus.pid"
  fi
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  # Own configuration folders, so no user's settings (or saved default sink) come in.
  export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
  export PIPEWIRE_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir/pulse
  setsid pipewire >"$dir/pipewire.log" 2>&1 </dev/null &
  echo $! >"$dir/pipewire.pid"
  for i in $(seq 100); do
    [ -S "$dir/pipewire-0" ] && break
    sleep 0.05
  done
  setsid wireplumber >"$dir/wireplumber.log" 2>&1 </dev/null &
  echo $! >"$dir/wireplumber.pid"
  setsid pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 </dev/null &
  echo $! >"$dir/pipewire-pulse.pid"
  for i in $(seq 100); do
    pactl --server="unix:$dir/pulse/native" info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "pipewire: the pulse server did not answer (see $dir/*.log)" >&2
  return 1
}

# pipewire_stop DIR [all]: ends the servers; with "all" the D-Bus session too.
pipewire_stop() {
  local dir=$1 name pid i
  for name in pipewire-pulse wireplumber pipewire; do
    pid=$(cat "$dir/$name.pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for name in pipewire-pulse wireplumber pipewire; do
    pid=$(cat "$dir/$name.pid" 2>/dev/null || true)
    for i in $(seq 50); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    rm -f "$dir/$name.pid"
  done
  if [ "${2:-}" = all ]; then
    pid=$(cat "$dir/dbus.pid" 2>/dev/null || true)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -f "$dir/dbus.pid" "$dir/bus"
  fi
  return 0
}
