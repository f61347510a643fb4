#!/usr/bin/env bash
# tools/run as root on a machine with no display: the real launcher says so plainly and the
# command fails with the launcher's status. Installing and building are stubs here (the build
# under test has made the launcher); what is tried is the script's own road to the launcher.
set -u
run=$1 loader=$2
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: the launcher refuses anyone but root before it looks for a display"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools" "$tmp/build/bin" "$tmp/stubs"
cp "$run" "$tmp/tools/run"
cp "$loader" "$tmp/build/bin/SelvoLoader"
for stub in "$tmp/tools/install-deps" "$tmp/stubs/cmake"; do
  printf '#!/bin/sh\nexit 0\n' >"$stub"
  chmod +x "$stub"
done

out=$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u SUDO_USER -u PKEXEC_UID \
  PATH="$tmp/stubs:$PATH" "$tmp/tools/run" 2>&1)
status=$?
fail=0
if [[ $status -ne 69 ]]; then
  echo "tools/run exited $status, expected the launcher's 69 (no display)"
  fail=1
fi
# Every language's text names the variables and the virtual display.
for want in DISPLAY WAYLAND_DISPLAY "xvfb-run -a"; do
  grep -qF -- "$want" <<<"$out" || { echo "missing from the message: $want"; fail=1; }
done
if grep -qF xhost <<<"$out"; then
  echo "the xhost hint is for a display that refuses, not for none"
  fail=1
fi
((fail)) && echo "output: $out"
exit $fail
