#include "platform/SafeName.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/Text.h"

namespace {

size_t ClampLimit(size_t maxBytes) {
  return std::clamp(maxBytes, kMinNameComponentBytes, kMaxNameComponentBytes);
}

}  // namespace

std::string SanitizeNameComponent(std::string_view name, size_t maxBytes) {
  if (name.empty()) return "_";
  // The folder itself and its parent: kept recognisable, but never taken for either.
  if (name == "." || name == "..") return "_" + std::string(name);
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out.size() <= ClampLimit(maxBytes)) return out;
  const size_t ext = ExtensionStart(out);
  return FitNameComponent(std::string_view(out).substr(0, ext), std::string_view(out).substr(ext), maxBytes);
}

std::string PortableNameComponent(std::string_view name, size_t maxBytes) {
  std::string out;
  out.reserve(name.size() + 1);
  for (size_t at = 0; at < name.size();) {
    const Utf8Char c = ReadUtf8Char(name, at);
    if (!c.valid) {
      out.append(c.length, '_');
    } else if (c.length == 1 && std::strchr("\"*:<>?\\|", name[at])) {
      out += '_';
    } else {
      out.append(name.substr(at, c.length));
    }
    at += c.length;
  }
  for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  // The device names stand for devices in every folder, whatever follows their first dot.
  std::string base = out.substr(0, out.find('.'));
  MakeLowerAscii(base);
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  const bool numbered = base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
                        base[3] >= '1' && base[3] <= '9';
  if (numbered || std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices)) out.insert(0, "_");
  return SanitizeNameComponent(out, maxBytes);
}

size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionBytes) return name.size();
  return dot;
}

std::string FitNameComponent(std::string_view base, std::string_view suffix, size_t maxBytes) {
  const size_t limit = ClampLimit(maxBytes);
  if (suffix.size() > limit) suffix = TruncateUtf8(suffix, limit);
  if (base.size() + suffix.size() > limit) base = TruncateUtf8(base, limit - suffix.size());
  std::string out(base);
  out += suffix;
  // A cut that leaves nothing before a suffix starting with a dot would make a hidden or a dot
  // name; the suffix alone is still a valid component because it is never "." or "..".
  if (out.empty() || out == "." || out == "..") return SanitizeNameComponent(out, limit);
  return out;
}

std::string NumberedFileName(std::string_view safeName, unsigned n, size_t maxBytes) {
  const size_t ext = ExtensionStart(safeName);
  char number[16];
  std::snprintf(number, sizeof number, "_%03u", n);
  std::string suffix(number);
  suffix += safeName.substr(ext);
  return FitNameComponent(safeName.substr(0, ext), suffix, maxBytes);
}

std::string NumberedFolderName(std::string_view safeName, unsigned n, size_t maxBytes) {
  char number[16];
  std::snprintf(number, sizeof number, "_%03u", n);
  return FitNameComponent(safeName, number, maxBytes);
}
