#pragma once
// The picture helper program: it reads every recovered file the preview parses, so that the
// program (often root, holding the scanned disk open) parses none of them itself: it draws the
// pictures (thumbnails, the pane's and the dialog's pictures, the pictures inside RTF documents)
// and reads the RTF and compound-file documents, one request after another, over the socket it
// was started with as descriptor 3 (PictureProtocol.h).
//
// At start it confines itself (HelperSandbox.h) and starts Qt with the offscreen platform; then
// it waits for requests. A request that does not arrive within the idle time ends it (exit 0),
// as does the end of its socket; a request it cannot parse ends it with exit 2. A picture that
// exhausts its memory is answered OutOfMemory when the allocation fails cleanly; whatever crashes
// or hangs it is the program's to notice (its time limit).

#include <functional>
#include <vector>

#include "filesel/preview/decode/PictureDecoder.h"

using PictureDecodeFn = std::function<DecodedPicture(const PictureRequest&, const std::vector<uint8_t>&)>;

// What one picture's decoded pixels may take, in MiB.
inline constexpr int kPictureAllocationMiB = 256;

struct PictureHelperSettings {
  int idleMs = 30000;
  uint64_t memoryBudgetBytes = 512ull << 20;
  unsigned openFiles = 64;
  unsigned cpuSeconds = 120;
  // False stands for a kernel without Landlock (tests of what the other limits hold alone).
  bool landlock = true;
};

// Runs the helper on its socket; decode draws one picture (tests give their own). Returns the
// exit code.
int RunPictureHelper(int argc, char** argv, const PictureDecodeFn& decode, const PictureHelperSettings& settings = {});
