#pragma once
// The captions of the type and date trees, process-wide and replaced from the skin file
// (elements TypeTree and TimeTree). Held as UTF-8; each is at most 29 bytes, cut on a character
// boundary.

#include <string>

namespace FileSelCtrl {

inline constexpr int kTypeCaptionCount = 7;
inline constexpr int kMonthCaptionCount = 12;
inline constexpr size_t kCaptionBytes = 29;

// 0 "All File Types", 1 "Graphics", 2 "Audio", 3 "Document", 4 "Video", 5 "Email and Chat",
// 6 "Other".
std::string GetTypeCaption(int index);
void SetTypeCaption(int index, const std::string& text);
// 0 "01 Janurary" ... 11 "12 December".
std::string GetMonthCaption(int index);
void SetMonthCaption(int index, const std::string& text);
std::string GetModifiedDateCaption();
void SetModifiedDateCaption(const std::string& text);
std::string GetOtherTimeCaption();
void SetOtherTimeCaption(const std::string& text);
// Back to the built-in texts (tests).
void ResetCaptions();

}  // namespace FileSelCtrl
