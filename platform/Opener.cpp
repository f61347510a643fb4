/*
 * Holds the process-wide opener behind an atomic pointer and falls back to one that logs and
 * refuses while none is set. The pointer is not owned, so an installed opener must outlive its
 * use.
 */
#include "platform/Opener.h"

#include <atomic>
#include <cctype>

#include "platform/Log.h"

namespace {

class RefusingOpener : public IOpener {
 public:
  int OpenAddress(const std::string& address) override {
    LogError("no opener installed: %s not opened", address.c_str());
    return -1;
  }
  int OpenFolder(const std::string& path) override {
    LogError("no opener installed: folder %s not opened", path.c_str());
    return -1;
  }
};

RefusingOpener g_refusing;
std::atomic<IOpener*> g_opener{nullptr};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    // Just the text is lowered, so prefix must be given in lower case.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

IOpener& GetOpener() {
  IOpener* o = g_opener.load();
  return o ? *o : g_refusing;
}

void SetOpener(IOpener* opener) { g_opener.store(opener); }

bool IsWebAddress(const std::string& address) {
  return (StartsWithNoCase(address, "http://") && address.size() > 7) ||
         (StartsWithNoCase(address, "https://") && address.size() > 8);
}
