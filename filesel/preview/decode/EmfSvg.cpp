#include <emf2svg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesel/preview/decode/MetafileSvg.h"

namespace {

constexpr size_t kBoundsAt = 8;

void Put32(uint8_t* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

bool EmfToSvg(const uint8_t* data, size_t size, const MetafileFacts& facts, std::string* svg, std::string* why) {
  if (facts.kind != MetafileKind::Emf || size < 88) {
    *why = "not an EMF";
    return false;
  }
  std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  if (!facts.deviceFrame.Empty()) {
    // libemf2svg takes the bounds' right and bottom as the end (right - left is the width).
    auto* at = reinterpret_cast<uint8_t*>(bytes.data()) + kBoundsAt;
    Put32(at, facts.deviceFrame.left);
    Put32(at + 4, facts.deviceFrame.top);
    Put32(at + 8, facts.deviceFrame.right);
    Put32(at + 12, facts.deviceFrame.bottom);
  }
  char emptyNamespace[] = "";
  generatorOptions options{};
  options.nameSpace = emptyNamespace;
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  size_t length = 0;
  const int ok = emf2svg(bytes.data(), bytes.size(), &out, &length, &options);
  if (!ok || !out || length == 0) {
    std::free(out);
    *why = "libemf2svg could not draw the records";
    return false;
  }
  svg->assign(out, length);
  std::free(out);
  return true;
}
