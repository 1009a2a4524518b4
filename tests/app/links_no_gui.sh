#!/bin/bash
# The program built without windows must start where no display's libraries are installed:
# neither Qt Gui nor Qt Widgets may be among what it loads.
set -euo pipefail
program=$1
libraries=$(ldd "$program")
echo "$libraries" | grep -q 'libQt6Core' || { echo "ldd lists no Qt at all:"; echo "$libraries"; exit 1; }
if echo "$libraries" | grep -E 'libQt6(Gui|Widgets)'; then
  echo "$program needs a display's libraries" >&2
  exit 1
fi
