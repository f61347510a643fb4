/*
 * Keeps one process-wide set of tree captions that starts with English texts and can be replaced
 * entry by entry. Every getter and setter takes the same mutex for its whole access. Getters hand
 * back copies, so a caller's string stays unchanged when a later setter replaces the entry.
 */
#include "filesel/model/Captions.h"

#include <array>
#include <mutex>

#include "platform/Text.h"

namespace FileSelCtrl {

namespace {

struct CaptionTables {
  std::array<std::string, kTypeCaptionCount> type;
  std::array<std::string, kMonthCaptionCount> month;
  std::string modified;
  std::string otherTime;
};

// These texts bypass Cut, so each must itself fit kCaptionBytes; a new default has to as well.
CaptionTables Defaults() {
  CaptionTables t;
  t.type = {"All File Types", "Graphics", "Audio", "Document", "Video", "Email and Chat", "Other"};
  t.month = {"January", "February", "March",     "April",   "May",      "June",
             "July",    "August",   "September", "October", "November", "December"};
  t.modified = "Modified Date";
  t.otherTime = "Other";
  return t;
}

std::mutex g_mutex;
// Built on first use. The reference is valid only under g_mutex, which callers must already hold,
// as this function does not lock.
CaptionTables& Tables() {
  static CaptionTables tables = Defaults();
  return tables;
}

std::string Cut(const std::string& text) { return std::string(TruncateUtf8(text, kCaptionBytes)); }

}  // namespace

std::string GetTypeCaption(int index) {
  // Indexes 0 to 6 are valid; -1 or 7 gives an empty string instead of reading outside the array.
  if (index < 0 || index >= kTypeCaptionCount) return {};
  std::lock_guard<std::mutex> lock(g_mutex);
  return Tables().type[static_cast<size_t>(index)];
}
void SetTypeCaption(int index, const std::string& text) {
  if (index < 0 || index >= kTypeCaptionCount) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Tables().type[static_cast<size_t>(index)] = Cut(text);
}
std::string GetMonthCaption(int index) {
  if (index < 0 || index >= kMonthCaptionCount) return {};
  std::lock_guard<std::mutex> lock(g_mutex);
  return Tables().month[static_cast<size_t>(index)];
}
void SetMonthCaption(int index, const std::string& text) {
  // An index outside 0 to 11 is ignored and changes nothing.
  if (index < 0 || index >= kMonthCaptionCount) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Tables().month[static_cast<size_t>(index)] = Cut(text);
}
std::string GetModifiedDateCaption() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Tables().modified;
}
void SetModifiedDateCaption(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Tables().modified = Cut(text);
}
std::string GetOtherTimeCaption() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Tables().otherTime;
}
void SetOtherTimeCaption(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Tables().otherTime = Cut(text);
}
void ResetCaptions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces all captions under one lock, so no getter runs halfway through the reset.
  Tables() = Defaults();
}

}  // namespace FileSelCtrl
