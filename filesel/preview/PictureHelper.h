#pragma once
// The program's side of the picture helper (SelvoPictureHelper, beside the program's executable,
// installed with it in lib/selvo): pictures the program will not read in its own process,
// metafiles and the pictures inside RTF documents, are drawn there and come back as pixels.
//
// A helper is started with posix_spawn in a session of its own (no controlling terminal): one end
// of a socket pair as its descriptor 3, /dev/null as its standard input and output, a pipe as its
// standard error (what it writes there goes to the program's log, line by line), nothing else
// inherited (closefrom), in the folder "/" with a bare environment; it confines itself before it
// reads a picture (HelperSandbox.h). Helpers are
// kept warm between pictures: each caller takes one that waits (or starts one), so callers on
// different threads never wait for each other, and gives it back when its answer came whole. A
// helper that crashes, hangs past the time limit, breaks the protocol, or whose caller gives up
// is killed (SIGKILL) and reaped; the caller gets no picture and one line in the log. A kept
// helper ends by itself after a while without pictures, and with the program (its socket ends).
//
// Decode runs on the caller's thread and may take up to the time limit: never call it on the GUI
// thread.

#include <sys/types.h>

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesel/preview/format/PictureProtocol.h"

namespace FileSelCtrl {

struct HelperPicture {
  bool ok = false;
  QImage image;    // fitted to the box asked for
  QSize natural;   // the picture's own size in pixels
  PictureUnit unit = PictureUnit::None;
  double unitWidth = 0;  // in the unit
  double unitHeight = 0;
  // "4.17 x 3.13 in", "105.84 x 79.38 mm"; empty without a unit.
  QString UnitsText() const;
};

struct PictureHelperOptions {
  std::string program;        // empty: "SelvoPictureHelper" beside the running executable
  int timeLimitMs = 10000;    // from the request to the answer's last byte
  size_t keepIdle = 2;        // helpers kept waiting between pictures
  int picturesPerHelper = 256;  // then a fresh one, so that no helper grows old
};

class PictureHelperPool {
 public:
  explicit PictureHelperPool(PictureHelperOptions options = {});
  // Ends the waiting helpers; those in use end with their callers.
  ~PictureHelperPool();
  PictureHelperPool(const PictureHelperPool&) = delete;
  PictureHelperPool& operator=(const PictureHelperPool&) = delete;

  // The program's pool (never destroyed: its helpers end with the program's sockets).
  static PictureHelperPool& Shared();

  // Replaces the options; the waiting helpers end (tests give their own helper program).
  void SetOptions(const PictureHelperOptions& options);
  PictureHelperOptions Options();

  // Draws the picture. Once cancelled (may be empty) answers true, the picture is abandoned within
  // 50 ms and its helper ended.
  // timeLimitMs above 0 shortens the pool's time limit for this picture.
  HelperPicture Decode(const PictureRequest& request, const uint8_t* data, size_t size,
                       const std::function<bool()>& cancelled = {}, int timeLimitMs = 0);

  // Helpers alive (waiting or in use), and started so far (for tests).
  int Alive() const { return alive_.load(); }
  int Started() const { return started_.load(); }

 private:
  struct Helper;
  std::unique_ptr<Helper> Take(const PictureHelperOptions& options, std::string* why);
  void GiveBack(std::unique_ptr<Helper> helper, const PictureHelperOptions& options);
  void End(Helper& helper);

  std::mutex mutex_;
  PictureHelperOptions options_;
  std::vector<std::unique_ptr<Helper>> idle_;
  std::atomic<int> alive_{0};
  std::atomic<int> started_{0};
};

// Whether the file's first bytes are a metafile's (WMF, placeable or not, or EMF).
bool IsMetafileFile(const std::string& path);
// Reads the file (at most kPictureMaxInputBytes) and has it drawn fitted into the box, keeping
// its aspect, never enlarged; boxes are held to 1 .. kPictureMaxSide.
HelperPicture DecodePictureFile(const std::string& path, int boxWidth, int boxHeight,
                                const std::function<bool()>& cancelled = {},
                                PictureHelperPool& pool = PictureHelperPool::Shared());

}  // namespace FileSelCtrl
