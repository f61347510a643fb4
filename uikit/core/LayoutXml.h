#pragma once
// Attribute readers over the layout file's elements, with the defaults the windows rely on:
// a missing or non-numeric integer reads as the default or as far as atoi gets.

#include <string>

#include "uikit/core/ColorRef.h"

class TiXmlElement;

namespace UiCtrl {

// atoi-like: leading blanks, sign, digits up to the first non-digit ("12abc" = 12); missing =
// defaultValue.
int XmlInt(const TiXmlElement* element, const char* name, int defaultValue = 0);
bool XmlHas(const TiXmlElement* element, const char* name);
// "" when missing.
std::string XmlText(const TiXmlElement* element, const char* name);
// The shown flag: "show", default 1.
bool XmlShow(const TiXmlElement* element);
// A colour written as a decimal COLORREF; 0 (not given) when missing.
ColorRef XmlColorRef(const TiXmlElement* element, const char* name);

// A colour written as hexadecimal text ("FF8A00", "0x985404"), read as far as "%x" reads;
// 0 (not given) when missing or unreadable.
ColorRef XmlHexColorRef(const TiXmlElement* element, const char* name);

// Section of Resource.xml in the program folder (null when missing).
const TiXmlElement* LayoutSection(const char* name);
// Forgets the loaded layout document, so the next lookup reads the file again (tests).
void ResetLayoutForTesting();

}  // namespace UiCtrl
