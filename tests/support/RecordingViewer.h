#pragma once
// A stand-in for the desktop's document viewer: a shell script that writes down who runs it,
// with what arguments, the owner and mode of the file and of its folder, and a copy of the
// file's bytes, then ends. The waiting form ends only once the test releases it (at most 30 s),
// so a test can see a viewer that outlives the caller's wait.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Viewer.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace testsupport {

class RecordingViewer {
 public:
  explicit RecordingViewer(bool waitForRelease = false) {
    // Readable for the user the viewer runs as; only out/ is writable for it.
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("out").c_str(), 0777);
    chmod(dir.file("out").c_str(), 0777);
    std::ofstream script(path);
    script << "#!/bin/sh\n"
              "out=" << dir.file("out") << "\n"
              "n=$(ls \"$out\" | grep -c '^r[0-9]*$')\n"
              "r=\"$out/r$n\"\n"
              "{ id -u; id -g; echo \"$#\"; echo \"$0\"; echo \"$1\";"
              " stat -c '%u:%g %a' \"$1\"; stat -c '%u:%g %a' \"$(dirname \"$1\")\"; } > \"$r.tmp\"\n"
              "cat \"$1\" > \"$r.bytes\"\n"
              "mv \"$r.tmp\" \"$r\"\n";
    if (waitForRelease)
      script << "i=0; while [ ! -e \"$out/release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    script.close();
    chmod(path.c_str(), 0755);
  }

  // The n-th run's record (0 first): uid, gid, argc, argv[0], argv[1], file owner and mode,
  // folder owner and mode. Empty when it did not come within the limit.
  std::vector<std::string> Record(int n = 0, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const std::string file = dir.file("out/r" + std::to_string(n));
    if (!WaitUntil([&] { return FileExists(file); }, limit)) return {};
    return ReadLines(file);
  }
  std::vector<uint8_t> Bytes(int n = 0) { return ReadFileBytes(dir.file("out/r" + std::to_string(n) + ".bytes")); }
  bool Ran(int n = 0) { return FileExists(dir.file("out/r" + std::to_string(n))); }
  void Release() { WriteFileText(dir.file("out/release"), "go"); }

  TempDir dir;
  std::string path = dir.file("record-viewer");
};

// Root with nobody else named shows nothing (a viewer never runs as root), so while it lives the
// process's viewer runs as user 65534 when the test runs as root; otherwise as the test's own user.
class ViewerRunsAsSomeoneElse {
 public:
  ViewerRunsAsSomeoneElse() : saved_(DocumentViewer::Instance().user()) {
    if (geteuid() != 0) return;
    InvokingUser nobody;
    nobody.uid = 65534;
    nobody.gid = 65534;
    nobody.groups = {65534};
    nobody.name = "nobody";
    nobody.home = "/nonexistent";
    DocumentViewer::Instance().SetUser(nobody);
  }
  ~ViewerRunsAsSomeoneElse() { DocumentViewer::Instance().SetUser(saved_); }
  ViewerRunsAsSomeoneElse(const ViewerRunsAsSomeoneElse&) = delete;
  ViewerRunsAsSomeoneElse& operator=(const ViewerRunsAsSomeoneElse&) = delete;

 private:
  InvokingUser saved_;
};

}  // namespace testsupport
