#pragma once
// The program's side of the picture helper (SelvoPictureHelper, beside the program's executable,
// installed with it in lib/selvo): the program parses no recovered file for the preview in its own
// process. Every picture (thumbnails, the pane's and the dialog's pictures, the pictures inside RTF
// documents) is drawn there and comes back as pixels; RTF documents are read there and come back
// as text runs, paragraphs and pictures (RtfWire.h), compound files as whether they are Word or
// Excel documents. The program only lays out what comes back, after checking it against bounds.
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
// helper ends by itself after a while without pictures, and with the program (its socket ends);
// the pool's reaper thread reaps it within a second, so that no helper stays <defunct>.
//
// Decode runs on the caller's thread and may take up to the time limit: never call it on the GUI
// thread.

#include <sys/types.h>

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesel/preview/format/PictureProtocol.h"
#include "filesel/preview/format/RtfReader.h"

namespace FileSelCtrl {

struct HelperPicture {
  bool ok = false;
  // Why not, when the helper answered: its refusal; Failed for a helper that crashed, hung or
  // broke the protocol, and for a file that could not be read.
  PictureStatus status = PictureStatus::Failed;
  QImage image;    // fitted to the box asked for
  QSize natural;   // the picture's own size in pixels
  PictureUnit unit = PictureUnit::None;
  double unitWidth = 0;  // in the unit
  double unitHeight = 0;
  // "4.17 x 3.13 in", "105.84 x 79.38 mm"; empty without a unit.
  QString UnitsText() const;
};

// A document's answer: its bytes (RtfWire.h, or the compound file's one byte) when ok.
struct HelperDocument {
  bool ok = false;
  std::vector<uint8_t> bytes;
};

struct PictureHelperOptions {
  std::string program;        // empty: "SelvoPictureHelper" beside the running executable
  int timeLimitMs = 10000;    // from the request to the answer's last byte
  int documentTimeLimitMs = 30000;  // the same for a document (up to 128 MiB to read)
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
  // The same with the bytes of an open file (read from its start as they are sent: the program
  // holds no copy of them).
  HelperPicture DecodeFile(const PictureRequest& request, int fd, size_t size,
                           const std::function<bool()>& cancelled = {}, int timeLimitMs = 0);
  // Has the file read as a document of the kind (RtfDocument, CompoundFile).
  HelperDocument ReadDocument(PictureKind kind, const std::string& path, const std::function<bool()>& cancelled = {});

  // Helpers alive (waiting or in use), and started so far (for tests).
  int Alive() const { return alive_.load(); }
  int Started() const { return started_.load(); }

 private:
  struct Helper;
  struct Bytes;
  struct Answer;
  Answer Ask(const PictureRequest& request, const Bytes& bytes, const std::function<bool()>& cancelled,
             int timeLimitMs);
  HelperPicture Picture(const PictureRequest& request, const Bytes& bytes, const std::function<bool()>& cancelled,
                        int timeLimitMs);
  std::unique_ptr<Helper> Take(const PictureHelperOptions& options, std::string* why);
  void GiveBack(std::unique_ptr<Helper> helper, const PictureHelperOptions& options);
  void End(Helper& helper);
  // The reaper thread: reaps the waiting helpers that end on their own.
  void Reap();

  std::mutex mutex_;
  PictureHelperOptions options_;
  std::vector<std::unique_ptr<Helper>> idle_;
  std::atomic<int> alive_{0};
  std::atomic<int> started_{0};
  std::condition_variable reapWake_;
  bool stopping_ = false;
  std::thread reaper_;
};

// Whether the file's first bytes are a metafile's (WMF, placeable or not, or EMF).
bool IsMetafileFile(const std::string& path);
// Has the file (at most kPictureMaxInputBytes) drawn fitted into the box, keeping its aspect,
// never enlarged; boxes are held to 1 .. kPictureMaxSide.
HelperPicture DecodePictureFile(const std::string& path, int boxWidth, int boxHeight,
                                const std::function<bool()>& cancelled = {},
                                PictureHelperPool& pool = PictureHelperPool::Shared());

// The documents, read by the helper. Each may take up to the document time limit: never on the
// GUI thread (AwayFromGuiThread).
// The RTF file's document; false when the file cannot be opened, or the helper refused it, failed
// or answered a document that does not decode within the reader's limits.
bool ReadRtfDocument(const std::string& path, RtfDocument* out, const std::function<bool()>& cancelled = {},
                     PictureHelperPool& pool = PictureHelperPool::Shared());
struct CompoundFileFacts {
  bool opens = false;   // it is a compound file the reader accepts
  bool office = false;  // its root holds a Word or Excel stream
};
// What the helper found; none of it when the file cannot be read or the helper did not answer.
CompoundFileFacts ReadCompoundFileFacts(const std::string& path, PictureHelperPool& pool = PictureHelperPool::Shared());

// Runs work at once, or, called on the GUI thread, on a thread of its own while the GUI thread
// serves its events (GuiWait) until it is done.
void AwayFromGuiThread(const std::function<void()>& work);

}  // namespace FileSelCtrl
