/*
 * Copies a text character by character, puts the number at its placeholder and gives up at the
 * first conversion it does not know.
 */
#include "ui/core/TextFormat.h"

namespace UiCtrl {

std::string FormatNumberText(const std::string& format, int number, bool* ok) {
  std::string out;
  bool used = false;
  bool good = true;
  for (size_t i = 0; i < format.size() && good; ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A '%' at the very end reads as '\0' and so counts as a bad conversion.
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (next == '%') {
      out += '%';
      ++i;
    } else if ((next == 'd' || next == 'i') && !used) {
      out += std::to_string(number);
      used = true;
      ++i;
    } else {
      good = false;
    }
  }
  if (ok) *ok = good;
  return good ? out : format;
}

}  // namespace UiCtrl
