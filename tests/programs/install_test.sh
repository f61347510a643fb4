#!/usr/bin/env bash
# `cmake --install` of the build into a temporary prefix, then the installed program as a user's
# desktop would start it: the layout, the menu entry (desktop-file-validate), the icon, the polkit
# action, and `bin/selvo` (the launcher, then Selvo) on a virtual X server, with temporary XDG
# folders. Nothing may be written beside the programs or into their data: settings and logs go to
# those XDG folders, made 0700.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program's names are machine-wide (its lock in /run/selvo, the launcher's shared log in
# /dev/shm): in a mount namespace of its own another Selvo on the machine cannot answer for ours.
if [[ $(id -u) -eq 0 && -z "${SELVO_INSTALL_TEST_ISOLATED:-}" ]] &&
  unshare --mount --propagation private true 2>/dev/null; then
  exec env SELVO_INSTALL_TEST_ISOLATED=1 unshare --mount --propagation private bash "$0" "$@"
fi
if [[ -n "${SELVO_INSTALL_TEST_ISOLATED:-}" ]]; then
  mkdir -p /run/selvo
  mount -t tmpfs -o mode=0700 tmpfs /run/selvo
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
fi

tmp=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }

# -- The layout: everything outside the generated pictures, exactly.
expected="bin/selvo
lib/selvo/Selvo
lib/selvo/SelvoLoader
lib/selvo/SelvoPictureHelper
share/applications/selvo.desktop
share/doc/selvo/LICENSE
share/icons/hicolor/scalable/apps/selvo.svg
share/polkit-1/actions/org.selvo.loader.policy
share/selvo/Deutsch.dat
share/selvo/English.dat
share/selvo/FileFilter.xml
share/selvo/French.dat
share/selvo/Japanese.dat
share/selvo/Portuguesa(Br).dat
share/selvo/Resource.xml
share/selvo/SelvoLoader.BrazilianPortuguese.ini
share/selvo/SelvoLoader.Deutsch.ini
share/selvo/SelvoLoader.French.ini
share/selvo/SelvoLoader.Japanese.ini
share/selvo/SelvoLoader.Spanish.ini
share/selvo/Spanish.dat"
actual=$(cd "$prefix" && find . -type f ! -path './share/selvo/skin/*' ! -path './share/selvo/Resource/*' |
  sed 's|^\./||' | LC_ALL=C sort)
[[ "$actual" == "$expected" ]] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
for f in share/selvo/Resource/FileType.xml share/selvo/skin/manifest.tsv; do
  [[ -s "$prefix/$f" ]] || fail "missing $f"
done
# Each language the menu offers has its browser texts and pictures.
for folder in Eng Jpn Ger Fra Spa 'Por(Br)'; do
  for f in FileSelCtrl.xml CheckState.bmp; do
    [[ -s "$prefix/share/selvo/Resource/$folder/$f" ]] || fail "missing share/selvo/Resource/$folder/$f"
  done
done
# The pictures and the browser's resources as the build drew them, and nothing else.
for d in skin Resource; do
  built=$(cd "$build/bin/$d" && find . -type f ! -name '*.ini' ! -name '*.log' | LC_ALL=C sort)
  installed=$(cd "$prefix/share/selvo/$d" && find . -type f | LC_ALL=C sort)
  [[ "$built" == "$installed" ]] || fail "share/selvo/$d differs from the build's:
$(diff <(echo "$built") <(echo "$installed") || true)"
done
for f in bin/selvo lib/selvo/Selvo lib/selvo/SelvoLoader lib/selvo/SelvoPictureHelper; do
  [[ -x "$prefix/$f" ]] || fail "$f is not executable"
done
# The launcher's language texts are its own .ini files; any other .ini is a run's settings.
run_files() { find "$prefix" \( -name '*.ini' ! -name 'SelvoLoader.*.ini' \) -o -name '*.log' -o -name 'Config.dat'; }
if run_files | grep -q .; then
  fail "settings or logs of a run were installed: $(run_files)"
fi

# -- The menu entry, the icon, the polkit action.
desktop=$prefix/share/applications/selvo.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[[ "$exec_line" == "$prefix/bin/selvo" ]] || fail "Exec= is '$exec_line'"
[[ "$(sed -n 's/^Icon=//p' "$desktop")" == selvo ]] || fail "Icon= does not name selvo.svg"
rsvg-convert -w 48 -h 48 "$prefix/share/icons/hicolor/scalable/apps/selvo.svg" -o "$tmp/icon.png" ||
  fail "the icon does not draw"
[[ -s "$tmp/icon.png" ]] || fail "the icon drew nothing"
python3 - "$prefix/share/polkit-1/actions/org.selvo.loader.policy" "$prefix/lib/selvo/SelvoLoader" <<'PY' || fail "polkit action"
import sys, xml.etree.ElementTree as ET
action = ET.parse(sys.argv[1]).getroot().find("action")
notes = {a.get("key"): a.text for a in action.findall("annotate")}
assert action.get("id") == "org.selvo.loader", action.get("id")
assert notes["org.freedesktop.policykit.exec.path"] == sys.argv[2], notes
assert notes["org.freedesktop.policykit.exec.allow_gui"] == "true", notes
assert action.find("defaults/allow_active").text.startswith("auth_admin")
PY
"$prefix/bin/selvo" --version | grep -qx "SelvoLoader [0-9.]*" || fail "selvo --version"

# -- A user without rights, where pkexec cannot ask for the password (no polkit running: "Error
# getting authority", status 127) and where there is no pkexec: the start says how to start Selvo
# with sudo. `id` says the user is not root.
for case in no-polkit no-pkexec; do
  fakebin=$tmp/fakebin-$case
  mkdir -p "$fakebin"
  printf '#!/bin/sh\nif [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi\n' >"$fakebin/id"
  search=$fakebin
  if [[ $case == no-polkit ]]; then
    printf '#!/bin/sh\necho "Error getting authority: Error initializing authority: Could not connect" >&2\nexit 127\n' \
      >"$fakebin/pkexec"
    search=$fakebin:$PATH
  fi
  chmod +x "$fakebin"/*
  status=0
  PATH=$search "$prefix/bin/selvo" </dev/null >"$tmp/$case.out" 2>"$tmp/$case.err" || status=$?
  ((status != 0)) || fail "$case: the start without rights ended with 0"
  grep -qF "sudo $prefix/lib/selvo/SelvoLoader" "$tmp/$case.err" ||
    fail "$case: the start without rights does not say how to start with sudo: $(cat "$tmp/$case.err")"
done

# -- The installed program on a virtual X server.
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: the installed program runs as root"
  exit 77
fi
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "SKIP: needs xvfb and xdotool"; exit 77; }
: >"$tmp/display"
# -noreset: by default the server resets when its last client goes, and a program that connects
# meanwhile (Selvo, right after the launcher let go of the display) is refused.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || fail "Xvfb did not start"
display=":$(tr -d '\n' <"$tmp/display")"

mkdir -p "$tmp/home" "$tmp/cwd"
before=$(cd "$prefix" && find . -printf '%p %s %T@ %m\n' | LC_ALL=C sort)
selvo_env=(env -u SUDO_UID -u SUDO_GID -u SUDO_USER -u PKEXEC_UID -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY
  DISPLAY="$display" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg-config" XDG_STATE_HOME="$tmp/xdg-state"
  XDG_CACHE_HOME="$tmp/xdg-cache")
(cd "$tmp/cwd" && exec "${selvo_env[@]}" "$prefix/bin/selvo" >"$tmp/selvo.out" 2>"$tmp/selvo.err") &
loader_pid=$!

window=""
for _ in $(seq 1200); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name '.' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  kill -0 "$loader_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$window" ]] || { cat "$tmp/selvo.err" >&2; fail "no window of the installed Selvo"; }
selvo_pid=$(pgrep -P "$loader_pid" -x Selvo || true)
[[ -n "$selvo_pid" ]] || fail "the launcher did not start Selvo from $prefix/lib/selvo"
# Settle, then end it as a session's end would.
sleep 2
kill -TERM "$selvo_pid"
for _ in $(seq 300); do kill -0 "$loader_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$loader_pid" 2>/dev/null; then
  kill -KILL "$loader_pid"
  fail "the launcher did not end with Selvo"
fi
wait "$loader_pid" || true

after=$(cd "$prefix" && find . -printf '%p %s %T@ %m\n' | LC_ALL=C sort)
[[ "$before" == "$after" ]] || fail "the run wrote into the installed prefix:
$(diff <(echo "$before") <(echo "$after") || true)"
[[ -z "$(ls -A "$tmp/cwd")" ]] || fail "the run wrote into its working folder: $(ls -A "$tmp/cwd")"
for d in "$tmp/xdg-config/selvo" "$tmp/xdg-state/selvo"; do
  [[ -d "$d" ]] || fail "$d was not made"
  [[ "$(stat -c %a "$d")" == 700 ]] || fail "$d has mode $(stat -c %a "$d")"
done
[[ -s "$tmp/xdg-config/selvo/Config.dat" ]] || fail "no Config.dat in the XDG config folder: $(ls -A "$tmp/xdg-config/selvo")"
for f in Kestrix.log SelvoLog.log; do
  [[ -e "$tmp/xdg-state/selvo/$f" ]] || fail "no $f in the XDG state folder: $(ls -A "$tmp/xdg-state/selvo")"
done
echo "installed into $prefix; settings: $(ls "$tmp/xdg-config/selvo" | tr '\n' ' '); state: $(ls "$tmp/xdg-state/selvo" | tr '\n' ' ')"

# -- Each language: the installed program started in it (as the menu leaves Config.dat) shows its
# title and its first page's question and hint. A picture of each goes to the shots folder.
shots=$build/artifacts/shots
mkdir -p "$shots"
xshot=$build/bin/selvo-xshot
[[ -x "$xshot" ]] || fail "no $xshot to photograph the window"
# The Load and Save of scan results open Qt's file dialog, which must speak the language too: its
# buttons, labels and column headings (as the debug trace lists them once it has read its folder)
# hold none of Qt's English ones, nor does its title.
# A saved quick scan of a small NTFS volume to load, in a folder whose name has a space as users'
# folders have; the program's own headless scanner makes it.
mkdir -p "$tmp/saved results"
result="$tmp/saved results/volume.rsf"
xz -dc "$(dirname "$0")/../fixtures/ntfs/ntfs512.img.xz" >"$tmp/volume.img"
"$build/bin/selvo-bench" scan --mode quick --enumerate --save "$result" "$tmp/volume.img" >"$tmp/bench.out" 2>&1 ||
  fail "selvo-bench could not save a scan result: $(tail -3 "$tmp/bench.out")"
english_words=("Open" "Save" "Cancel" "Look in:" "File name:" "Files of type:" "Size" "Type" "Kind"
  "Date Modified" "Back" "Forward" "Parent Directory" "Create New Folder" "List View" "Detail View")
# The file dialog of this run's Selvo (a window of its own, narrower than the main one) once it has
# traced more than `seen` lines of what it shows: sets dialog and texts (the last traced line).
await_file_dialog() {
  local tag=$1 seen=$2 w width widest
  for _ in $(seq 300); do
    # The widest such window: the file name's completion list is a narrower one beside it.
    dialog="" widest=300
    for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$selvo_pid" 2>/dev/null || true); do
      width=$(DISPLAY=$display xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^WIDTH=//p' || true)
      [[ -n "$width" && "$width" -lt 1000 && "$width" -gt "$widest" ]] && dialog=$w widest=$width
    done
    texts=""
    if (($(grep -ac 'file dialog shows: ' "$tmp/selvo-$tag.err" || true) > seen)); then
      texts=$(grep -a 'file dialog shows: ' "$tmp/selvo-$tag.err" | tail -1 | sed 's/.*file dialog shows: //')
    fi
    [[ -n "$dialog" && -n "$texts" ]] && return 0
    sleep 0.1
  done
  return 1
}
# The dialog's title and every text it shows hold none of Qt's English words.
dialog_speaks() {
  local tag=$1 what=$2 title word t
  title=$(DISPLAY=$display xdotool getwindowname "$dialog" || true)
  IFS='|' read -ra shown <<<"$texts"
  for word in "${english_words[@]}"; do
    [[ "$title" != "$word" ]] || fail "$tag: the $what dialog's title is English: $title"
    for t in "${shown[@]}"; do
      t=${t# }; t=${t% }
      [[ "$t" != "$word" ]] || fail "$tag: the $what dialog shows the English \"$word\": $texts"
    done
  done
  echo "$tag: the $what dialog \"$title\" shows: $texts"
}
# Load opens the dialog; a saved result typed in as a whole path and Return loads it, and the
# results page's "save" link opens the Save dialog, which must speak the language as well.
file_dialogs_speak() {
  local tag=$1 seen
  seen=$(grep -ac 'file dialog shows: ' "$tmp/selvo-$tag.err" || true)
  DISPLAY=$display xdotool mousemove --window "$window" 840 17 click 1
  await_file_dialog "$tag" "$seen" || fail "$tag: Load opened no file dialog, or its texts were not traced: $(tail -5 "$tmp/selvo-$tag.err")"
  sleep 1
  DISPLAY=$display "$xshot" "$shots/install-load-dialog-$tag.png" || fail "$tag: no picture of the file dialog"
  dialog_speaks "$tag" Load
  DISPLAY=$display xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  DISPLAY=$display xdotool type --delay 20 "$result"
  DISPLAY=$display xdotool key Return
  for _ in $(seq 100); do DISPLAY=$display xdotool getwindowname "$dialog" >/dev/null 2>&1 || break; sleep 0.1; done
  DISPLAY=$display xdotool getwindowname "$dialog" >/dev/null 2>&1 && fail "$tag: the Load dialog stayed open after the path and Return"
  # The results page: its "save" link is the strip's only text in the link colour.
  local box="" x y
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
  for _ in $(seq 60); do
    sleep 0.5
    DISPLAY=$display "$xshot" "$tmp/results-$tag.png" || continue
    box=$(convert "$tmp/results-$tag.png" -crop "600x50+$((X + 60))+$((Y + 60))" +repage -fuzz 6% -fill black \
      +opaque '#80C0FF' -format '%@' info: 2>/dev/null || true)
    [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ && ${BASH_REMATCH[1]} -gt 20 ]] && break
    box=""
  done
  if [[ -z "$box" ]]; then
    cp "$tmp/results-$tag.png" "$shots/install-results-$tag-failed.png" 2>/dev/null || true
    fail "$tag: no results page with a save link after loading $result (see $shots/install-results-$tag-failed.png)"
  fi
  x=$((X + 60 + BASH_REMATCH[3] + BASH_REMATCH[1] / 2))
  y=$((Y + 60 + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
  seen=$(grep -ac 'file dialog shows: ' "$tmp/selvo-$tag.err" || true)
  DISPLAY=$display xdotool mousemove "$x" "$y" click 1
  await_file_dialog "$tag" "$seen" || fail "$tag: the save link opened no file dialog: $(tail -5 "$tmp/selvo-$tag.err")"
  sleep 1
  DISPLAY=$display "$xshot" "$shots/install-save-dialog-$tag.png" || fail "$tag: no picture of the Save dialog"
  dialog_speaks "$tag" Save
  # Pressed and released on the server as a user would: sent to the window instead, the release
  # found the dialog gone, xdotool stopped on the error, and the held Escape went on repeating
  # into the next run's dialogs (the server is not reset between runs).
  DISPLAY=$display xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  DISPLAY=$display xdotool key Escape || true
  for _ in $(seq 50); do DISPLAY=$display xdotool getwindowname "$dialog" >/dev/null 2>&1 || break; sleep 0.1; done
  DISPLAY=$display xdotool getwindowname "$dialog" >/dev/null 2>&1 && fail "$tag: the Save dialog stayed open after Escape"
  return 0
}

languages=("0 English.dat en" "1 Japanese.dat ja" "2 Deutsch.dat de" "3 French.dat fr" "4 Spanish.dat es"
  "5 Portuguesa(Br).dat pt")
for row in "${languages[@]}"; do
  read -r index file tag <<<"$row"
  config=$tmp/lang-$tag/config
  mkdir -p -m 0700 "$config" "$config/selvo"
  printf '[register]\r\nLanguage=%s\r\nLanguageName=%s\r\nReadReg=1\r\n' "$index" "$file" >"$config/selvo/Config.dat"
  # The debug trace names what the file dialog shows; the saved result's volume is a drive.
  extra=(SELVO_DEBUG=0)
  [[ $tag == de || $tag == ja ]] && extra=(SELVO_DEBUG=1 SELVO_DRIVES="$tmp/volume.img")
  (cd "$tmp/cwd" && exec "${selvo_env[@]}" XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$tmp/lang-$tag/state" \
    "${extra[@]}" "$prefix/bin/selvo" >"$tmp/selvo-$tag.out" 2>"$tmp/selvo-$tag.err") &
  loader_pid=$!
  # The main window: the widest shown window of this run's Selvo (found by its process, so that
  # a window without a title is found too).
  window="" selvo_pid=""
  for _ in $(seq 1200); do
    selvo_pid=$(pgrep -P "$loader_pid" -x Selvo || true)
    if [[ -n "$selvo_pid" ]]; then
      for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$selvo_pid" 2>/dev/null || true); do
        # A window may go between the search and this look (a splash, a tooltip): not an error.
        width=$(DISPLAY=$display xdotool getwindowgeometry --shell "$w" 2>/dev/null | sed -n 's/^WIDTH=//p' || true)
        if [[ "${width:-0}" -ge 1000 ]]; then window=$w; break; fi
      done
    fi
    [[ -n "$window" ]] && break
    kill -0 "$loader_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$window" ]] || { cat "$tmp/selvo-$tag.err" >&2; fail "$tag: no window of the installed Selvo"; }
  # A loaded machine may take a while to paint the page: looked at again for up to 20 seconds.
  dark=0
  for _ in $(seq 10); do
    sleep 2
    title=$(DISPLAY=$display xdotool getwindowname "$window" || true)
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
    DISPLAY=$display "$xshot" "$shots/install-$tag.png" || fail "$tag: no picture of the window"
    # The question and its hint: client rows 110-158 under the 35-row caption, from x 60.
    dark=$(convert "$shots/install-$tag.png" -crop "640x60+$((X + 60))+$((Y + 140))" -colorspace Gray \
      -threshold 50% -format '%[fx:round(w*h*(1-mean))]' info: || echo 0)
    [[ -n "$title" ]] && ((dark > 150)) && break
  done
  if [[ $tag == de || $tag == ja ]]; then file_dialogs_speak "$tag"; fi
  kill -TERM "$selvo_pid" 2>/dev/null || echo "$tag: Selvo had already ended: $(cat "$tmp/selvo-$tag.err")" >&2
  for _ in $(seq 300); do kill -0 "$loader_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$loader_pid" 2>/dev/null && { kill -KILL "$loader_pid"; fail "$tag: the launcher did not end with Selvo"; }
  wait "$loader_pid" || true
  [[ -n "$title" ]] || fail "$tag: the window has no title"
  ((dark > 150)) || fail "$tag: the first page shows no question ($dark dark pixels; see $shots/install-$tag.png)"
  echo "$tag: title \"$title\", $dark dark pixels where the first page asks"
done
echo "1 passed, 0 failed"
