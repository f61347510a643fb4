// The picture helper with faults on call, for the tests of the program's side: the real helper
// (its confinement, its loop, its drawing), except that a picture whose bytes hold
// "SELVO-FAULT:<what>" does what it says:
//   CRASH  dies of a segmentation fault
//   HANG   never answers
//   HOG    allocates until its memory limit (64 MiB here) stops it
//   LIAR   answers with an image larger than the box it was asked for
//   WRITE  tries to write, make, remove and rename files in the folder named after "WRITE:", to
//          start a program and to open a socket, and answers (refusing the picture) with what
//          each attempt gave: "create=<errno name> ..."

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filesel/preview/decode/PictureHelperMain.h"

namespace {

std::string Result(int rc) { return rc >= 0 ? "ok" : strerrorname_np(errno); }

std::string TryWrites(const std::string& folder) {
  std::string out;
  auto note = [&out](const char* what, int rc) { out += std::string(what) + "=" + Result(rc) + " "; };
  const int created = ::open((folder + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  note("create", created);
  if (created >= 0) ::close(created);
  const int existing = ::open((folder + "/victim").c_str(), O_WRONLY | O_APPEND);
  note("append", existing);
  if (existing >= 0) {
    note("write", static_cast<int>(::write(existing, "x", 1)));
    ::close(existing);
  }
  note("truncate", ::truncate((folder + "/victim").c_str(), 0));
  note("mkdir", ::mkdir((folder + "/dir").c_str(), 0777));
  note("rename", ::rename((folder + "/victim").c_str(), (folder + "/moved").c_str()));
  note("unlink", ::unlink((folder + "/victim").c_str()));
  note("chmod", ::chmod((folder + "/victim").c_str(), 0777));
  note("symlink", ::symlink("/etc/passwd", (folder + "/link").c_str()));
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  note("exec", ::execv("/bin/true", argv));
  note("socket", ::socket(AF_INET, SOCK_STREAM, 0));
  note("kill", ::kill(1, 0));
  return out;
}

DecodedPicture Faulty(const PictureRequest& request, const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("SELVO-FAULT:");
  if (at == std::string::npos) return DecodePicture(request, bytes);
  const std::string what = text.substr(at + 12);
  if (what.rfind("CRASH", 0) == 0) {
    ::raise(SIGSEGV);
  } else if (what.rfind("HANG", 0) == 0) {
    for (;;) ::pause();
  } else if (what.rfind("HOG", 0) == 0) {
    std::vector<char*> blocks;
    for (;;) {
      char* block = new char[8 << 20];
      std::memset(block, 1, 8 << 20);
      blocks.push_back(block);
    }
  } else if (what.rfind("LIAR", 0) == 0) {
    DecodedPicture out = DecodePicture(request, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)));
    out.answer.imageWidth = request.boxWidth + 1;
    out.image = QImage(static_cast<int>(request.boxWidth + 1), static_cast<int>(out.answer.imageHeight),
                       QImage::Format_ARGB32_Premultiplied);
    return out;
  } else if (what.rfind("WRITE:", 0) == 0) {
    DecodedPicture out;
    out.answer.status = PictureStatus::Failed;
    out.answer.message = TryWrites(what.substr(6, what.find('\n') - 6));
    return out;
  }
  DecodedPicture none;
  none.answer.message = "unknown fault";
  return none;
}

}  // namespace

int main(int argc, char** argv) {
  PictureHelperSettings settings;
  settings.memoryBudgetBytes = 64ull << 20;
  return RunPictureHelper(argc, argv, Faulty, settings);
}
