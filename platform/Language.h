#pragma once
// The current UI language: language file path and font face, and the texts by key.

#include <string>

// Texts of section "string" of the current language file; "" for a null key or a missing
// entry. A literal backslash-n in the value becomes a line feed. At most 1023 characters.
std::string GetLangString(const char* key);
// Copies into out and returns out (for call sites that hand in a buffer string).
std::string& GetLangString(std::string& out, const char* key);

// Sets the font face for languageId (1: "Meiryo UI", else "Arial") and the language file to
// GetModuleDir() + fileName. Returns -1 for a null name, else the number of UTF-16 characters
// of the new path including the terminator. Read on every GetLangString call: a new file counts
// at once.
int SetCurrentLanguageFile(int languageId, const char* fileName);
// Sets only the face; returns 0.
int SelectDefaultFontFace(int languageId);
// nullptr until a face is chosen.
const char* CurrentFontFace();
// The languageId last given to SetCurrentLanguageFile or SelectDefaultFontFace (0 before): what
// dates and type names are shown in. Any thread.
int CurrentLanguageId();
std::string CurrentLanguageFilePath();
// The decimal mark of a language: ',' for German, French, Spanish and Portuguese (2-5), else
// '.'; of CurrentLanguageId() without an argument. Sizes read "16,79 MB" where the language
// writes them so, whatever the process locale.
char DecimalMark(int languageId);
char DecimalMark();
// value with precision digits after the language's decimal mark (no grouping, '-' when negative).
std::string FixedNumberText(double value, int precision);
// Back to no language file and no face.
void ResetLanguageForTesting();
