#!/usr/bin/env bash
# The layering check passes on the repository and names each fault of a bad fixture tree.
set -u
check=$1 rules=$2 repo=$3
fail=0

if ! out=$("$check" "$rules" "$repo" 2>&1); then
  echo "repository fails the layering check:"; echo "$out"; fail=1
fi

out=$("$check" "$rules" "$repo/tests/fixtures/layering/bad" 2>&1)
status=$?
if [[ $status -ne 1 ]]; then echo "bad tree: expected exit 1, got $status"; fail=1; fi
for want in "storage/IncludesEngine.cpp:1: storage may not include engine/RecoveryGraph.h" \
            "storage/UsesQt.cpp:1: Qt header" \
            "engine/OsSwitch.cpp:2: operating-system #if" \
            "uikit/skin/ReachesIntoNtfs.cpp:1: uikit/skin may not include fs/ntfs/NTFSBootSector.h" \
            "uikit/skin/ReachesIntoNtfs.cpp:4: uikit/skin may not include engine/RecoveryGraph.h" \
            "uikit/core/UsesQt.cpp:1: Qt header in uikit/core, a Qt-free layer" \
            "uikit/core/UsesQt.cpp:2: uikit/core may not include uikit/skin/UiItem.h" \
            "filesel/model/UsesQt.cpp:1: Qt header in filesel/model, a Qt-free layer" \
            "bench/UsesUi.cpp:1: bench may not include uikit/skin/UiItem.h" \
            "bench/gui_scan.cpp:3: bench/gui_scan.cpp may not include launcher/Launcher.h" \
            "uikit/skin/ReachesUp.cpp:1: uikit/skin may not include filesel/views/TreeCtrl.h" \
            "uikit/skin/ReachesUp.cpp:2: uikit/skin may not include ui/pages/RecoveryProgressWnd.h" \
            "model/NamesAFileSystem.cpp:1: model may not include fs/fat/FATDirEntry.h" \
            "fs/fat/ReachesSibling.cpp:1: fs/fat may not include fs/ntfs/MftRecord.h"; do
  grep -qF "$want" <<<"$out" || { echo "missing violation: $want"; fail=1; }
done
# Allowed edges are not reported.
if grep -qF "platform/Log.h" <<<"$out"; then echo "allowed include reported"; fail=1; fi
if grep -qF "storage/ScanSettings.h" <<<"$out"; then echo "allowed include reported"; fail=1; fi
# uikit/skin may use uikit/core and Qt; uikit/core may use platform; the one bench file with a rule of
# its own may use Qt and the main window.
for allowed in "uikit/skin/ReachesIntoNtfs.cpp:2" "uikit/skin/ReachesIntoNtfs.cpp:3" \
               "uikit/core/UsesQt.cpp:3" "bench/UsesUi.cpp:2" "bench/gui_scan.cpp:1" "bench/gui_scan.cpp:2" \
               "uikit/skin/ReachesUp.cpp:3" "model/NamesAFileSystem.cpp:2" "fs/fat/ReachesSibling.cpp:2"; do
  if grep -qF "$allowed" <<<"$out"; then echo "allowed include reported: $allowed"; fail=1; fi
done
[[ $fail -eq 0 ]] && echo "layering check: 1 passed, 0 failed" || echo "$out"
exit $fail
