#pragma once
// Inserting a number into a translated text without handing the text to printf: a language file
// is data, and a stray "%s" or "%n" in it must not read or write memory.

#include <string>

namespace UiCtrl {

// Replaces the one "%d" or "%i" of format by number and "%%" by "%". A text with any other
// conversion, or with more than one number, is returned as written and *ok becomes false.
std::string FormatNumberText(const std::string& format, int number, bool* ok = nullptr);

}  // namespace UiCtrl
