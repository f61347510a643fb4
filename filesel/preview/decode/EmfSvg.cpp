#include <emf2svg.h>
#include <uemf_safe.h>

#include <cstdlib>
#include <vector>

#include "filesel/preview/decode/MetafileSvg.h"
#include "platform/ByteReader.h"

namespace {

constexpr size_t kBoundsAt = 8;
constexpr size_t kDescriptionCharsAt = 60;
constexpr size_t kDescriptionAt = 64;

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
  // libemf2svg draws each record as its fields say; libUEMF, which it is built on, checks that
  // a record's counts and offsets stay inside it. A record it finds unsafe keeps the file out.
  // (ReadMetafileFacts walked the records: each lies inside the file.)
  size_t record = 0;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint32_t length = 0;
    if (!ByteReader::PeekLe(bytes.data(), bytes.size(), at + 4, length) || length < 8 || length > bytes.size() - at)
      break;
    if (!U_emf_record_safe(bytes.data() + at)) {
      *why = "record " + std::to_string(record) + " at byte " + std::to_string(at) + " is unsafe to draw";
      return false;
    }
    at += length;
    ++record;
  }
  // libemf2svg reads a description that has an offset but no length up to its first NUL,
  // wherever that is: such a description is dropped.
  uint32_t descriptionChars = 0;
  if (ByteReader::PeekLe(bytes.data(), bytes.size(), kDescriptionCharsAt, descriptionChars) && descriptionChars == 0)
    Put32(reinterpret_cast<uint8_t*>(bytes.data()) + kDescriptionAt, 0);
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
