#pragma once
// Inserting a number into a translated text without handing the text to printf: a language file
// is data, and a stray "%s" or "%n" in it must not read or write memory.

#include <cstdint>
#include <string>
#include <vector>

namespace UiCtrl {

// Replaces the one "%d" or "%i" of format by number and "%%" by "%". A text with any other
// conversion, or with more than one number, is returned as written and *ok becomes false.
std::string FormatNumberText(const std::string& format, int number, bool* ok = nullptr);

// One argument of a typed format: the conversion it must meet in the text.
struct TextArg {
  enum class Kind { Int, Int64, Double, String };
  static TextArg Int(int v) { return {Kind::Int, v, 0, {}}; }
  static TextArg Int64(int64_t v) { return {Kind::Int64, v, 0, {}}; }
  static TextArg Double(double v) { return {Kind::Double, 0, v, {}}; }
  static TextArg String(std::string v) { return {Kind::String, 0, 0, std::move(v)}; }
  Kind kind;
  int64_t integer;
  double real;
  std::string text;
};

// Formats a text whose conversions must be exactly the arguments' kinds, in order: "%d"/"%i"/
// "%u" for Int; the same with "l", "ll", "j" or "I64" for Int64; "%f" (with a precision) for
// Double; "%s" for String; flags "-0+ " and a width are allowed, "%%" is "%". Numbers use the
// language's decimal mark (DecimalMark) whatever the process locale. Any other text (a missing, extra or different
// conversion, "%n", "*") is returned as written and *ok becomes false.
std::string FormatTypedText(const std::string& format, const std::vector<TextArg>& args,
                            bool* ok = nullptr);
// A count, a size and its unit: the format must hold exactly one "%d" or "%i", then one "%f" or
// "%.Nf" (N at most 6), then one "%s", in that order, and may hold "%%". Anything else returns
// the fallback formatted instead (which must itself fit) and *ok becomes false. The decimal mark
// is the language's, whatever the locale.
std::string FormatCountSizeText(const std::string& format, int count, double value,
                                const std::string& unit, const std::string& fallback,
                                bool* ok = nullptr);

// The one rule for a size shown to the user, wherever it is shown: KB up to 1 MiB, MB up to
// 1 GiB, GB above (exactly 1 MiB is 1024.00 KB), in units of 1024.
struct SizeInUnit {
  double value;
  const char* unit;  // "KB", "MB" or "GB"
};
SizeInUnit SizeWithUnit(uint64_t bytes);

// The language text of key formatted so; a text that does not fit is shown as written and the
// own log names the key once per process.
std::string FormatLangText(const char* key, const std::vector<TextArg>& args);

}  // namespace UiCtrl
