#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the tree: exactly the expected files,
# the icon sizes, the manual page, the two freedesktop validators, and the installed program
# answering --version without a display.
# Usage: install_tree_test.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 id=$2 version=$3

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null

fail() {
  echo "install tree: $*" >&2
  exit 1
}

sizes=(16 22 24 32 48 64 128 256)
expected=(
  usr/bin/sonarelle
  "usr/share/applications/$id.desktop"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  "usr/share/metainfo/$id.metainfo.xml"
  usr/share/man/man1/sonarelle.1.gz
  usr/lib/systemd/user/sonarelle.service
  usr/share/doc/sonarelle/README.md
  usr/share/doc/sonarelle/copyright
  usr/share/doc/sonarelle/changelog.gz
)
for s in "${sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${s}x${s}/apps/$id.png")
done
if ! diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$dest" && find . ! -type d | sed 's|^\./||' | sort); then
  fail "the installed files differ from the expected list (- expected, + installed)"
fi
[ -x "$dest/usr/bin/sonarelle" ] || fail "the program is not executable"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for s in "${sizes[@]}"; do
  png="$dest/usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$s $s" ] || fail "$png is ${w}x${h}, not ${s}x${s}"
done

out=$(desktop-file-validate "$dest/usr/share/applications/$id.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx "Icon=$id" "$dest/usr/share/applications/$id.desktop" || fail "the desktop entry's icon"

out=$(appstreamcli validate --no-net "$dest/usr/share/metainfo/$id.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate: $out"
grep -q "<release version=\"$version\"" "$dest/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release $version"

# The user unit runs the installed program without a window and comes back after a failure.
unit="$dest/usr/lib/systemd/user/sonarelle.service"
for want in 'ExecStart=/usr/bin/sonarelle --no-window' 'Restart=on-failure' \
  'WantedBy=default.target'; do
  grep -qx -- "$want" "$unit" || fail "the user unit lacks the line $want"
done
grep -qx 'Description=Sonarelle weekly audio timetable, without a window' "$unit" ||
  fail "the user unit's description"
if command -v systemd-analyze >/dev/null; then
  # Its keys and values, on a copy whose program is the one installed here.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$dest/usr/bin/|" "$unit" >"$dest/sonarelle.service"
  out=$(systemd-analyze verify --man=no "$dest/sonarelle.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  rm "$dest/sonarelle.service"
fi

man=$(gzip -dc "$dest/usr/share/man/man1/sonarelle.1.gz")
for want in 'sonarelle \\- play audio files' '\\-\\-minimized' '\\-\\-version' \
  '\\-\\-no\\-window' 'sonarelle.service' \
  '~/.config/Veltrano/Sonarelle/settings.xml' '~/.local/state/Veltrano/Sonarelle/' \
  "Sonarelle $version"; do
  grep -q -- "$want" <<<"$man" || fail "the manual page lacks $want"
done

# Without a display and without Qt's platform chosen, creating the windows would abort.
got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$dest/usr/bin/sonarelle" --version)
[ "$got" = "Sonarelle $version" ] || fail "--version printed '$got'"
# Read whole first: grep -q stops reading at its match, and the writer's SIGPIPE would fail
# the pipeline.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$dest/usr/bin/sonarelle" --help) ||
  fail "--help ended with $?"
grep -q -- '--minimized' <<<"$help" || fail "--help does not list --minimized"
echo "install tree: ${#expected[@]} files as expected; both validators pass"
