#include "platform/SafeName.h"

#include <cstdio>

#include "platform/Text.h"

std::string SanitizeNameComponent(std::string_view name) {
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out.size() <= kMaxNameComponentBytes) return out;
  const size_t ext = ExtensionStart(out);
  return FitNameComponent(std::string_view(out).substr(0, ext), std::string_view(out).substr(ext));
}

size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionBytes) return name.size();
  return dot;
}

std::string FitNameComponent(std::string_view base, std::string_view suffix) {
  if (suffix.size() > kMaxNameComponentBytes) suffix = TruncateUtf8(suffix, kMaxNameComponentBytes);
  if (base.size() + suffix.size() > kMaxNameComponentBytes)
    base = TruncateUtf8(base, kMaxNameComponentBytes - suffix.size());
  std::string out(base);
  out += suffix;
  // A cut that leaves nothing before a suffix starting with a dot would make a hidden or a dot
  // name; the suffix alone is still a valid component because it is never "." or "..".
  if (out.empty() || out == "." || out == "..") return SanitizeNameComponent(out);
  return out;
}

std::string NumberedFileName(std::string_view safeName, unsigned n) {
  const size_t ext = ExtensionStart(safeName);
  char number[16];
  std::snprintf(number, sizeof number, "_%03u", n);
  std::string suffix(number);
  suffix += safeName.substr(ext);
  return FitNameComponent(safeName.substr(0, ext), suffix);
}

std::string NumberedFolderName(std::string_view safeName, unsigned n) {
  char number[16];
  std::snprintf(number, sizeof number, "_%03u", n);
  return FitNameComponent(safeName, number);
}
