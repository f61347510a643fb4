/*
 * Reads attributes of layout elements and turns a null element or a missing attribute into a
 * default, so callers can chain lookups without checking each one. Section lookup is passed on to
 * the resource document.
 */
#include "uikit/core/LayoutXml.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>

#include "platform/IniFile.h"
#include "platform/ResourceXml.h"

namespace UiCtrl {

int XmlInt(const TiXmlElement* element, const char* name, int defaultValue) {
  if (!element) return defaultValue;
  const char* value = element->Attribute(name);
  if (!value) return defaultValue;
  const int64_t v = ParseLeadingInt64(value);
  // Clamped, because a plain cast of a larger value would wrap to an unrelated number.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

bool XmlHas(const TiXmlElement* element, const char* name) {
  return element && element->Attribute(name) != nullptr;
}

std::string XmlText(const TiXmlElement* element, const char* name) {
  if (!element) return {};
  const char* value = element->Attribute(name);
  return value ? std::string(value) : std::string();
}

bool XmlShow(const TiXmlElement* element) { return XmlInt(element, "show", 1) != 0; }

ColorRef XmlColorRef(const TiXmlElement* element, const char* name) {
  return static_cast<ColorRef>(XmlInt(element, name, 0));
}

// The digits are taken as the ColorRef itself, with no swap of bytes: "FF8A00" gives blue 0xFF,
// green 0x8A and red 0.
ColorRef XmlHexColorRef(const TiXmlElement* element, const char* name) {
  if (!element) return 0;
  const char* value = element->Attribute(name);
  unsigned int colour = 0;
  if (!value || std::sscanf(value, "%x", &colour) != 1) return 0;
  return static_cast<ColorRef>(colour);
}

const TiXmlElement* LayoutSection(const char* name) { return GetResourceXmlSection(name); }

void ResetLayoutForTesting() { ResetResourceXmlForTesting(); }

}  // namespace UiCtrl
