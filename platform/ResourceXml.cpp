#include "platform/ResourceXml.h"

#include <strings.h>
#include <tinyxml.h>

#include <memory>
#include <mutex>

#include "platform/Paths.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<TiXmlDocument> g_document;  // kept to the end of the process once loaded
bool g_loaded = false;

}  // namespace

namespace {

// Loads the document once; false while it is missing, malformed or foreign. Holds g_mutex.
bool LoadLocked() {
  if (!g_loaded) {
    // A missing, malformed or foreign file is tried again at the next call.
    auto doc = std::make_unique<TiXmlDocument>();
    if (!doc->LoadFile((GetModuleDir() + "Resource.xml").c_str(), TIXML_ENCODING_UTF8))
      return false;
    TiXmlElement* root = doc->RootElement();
    if (!root || strcasecmp(root->Value(), "Resource") != 0) return false;
    g_document = std::move(doc);
    g_loaded = true;
  }
  return !g_document->Error();
}

}  // namespace

bool ResourceXmlAvailable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return LoadLocked();
}

TiXmlElement* GetResourceXmlSection(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!LoadLocked()) return nullptr;
  TiXmlElement* root = g_document->RootElement();
  return root ? root->FirstChildElement(name) : nullptr;
}

void ResetResourceXmlForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_document.reset();
  g_loaded = false;
}
