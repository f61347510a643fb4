#pragma once
// The right pane's part of the skin file FileSelCtrl.xml: the details view's columns, list font
// and colours (FileListCtrl), the header's (HeaderCtrl), the icon view's strip (IconView), the
// state texts (Tag) and the view-mode strip's button position (RightCommand). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

namespace FileSelCtrl {

struct FileListColumn {
  std::string heading;
  int format = -1;
  int width = 0;  // 0 ends the table
};

struct RightViewSkin {
  // Ended by the first row of width 0.
  // The fifth, the folder, is shown by the search's list only; the sixth is what the scan knows
  // against a file coming back whole (FileState).
  // The widths let the name, state, size and date show whole beside the preview pane of the
  // default window (the name takes what the others leave).
  std::vector<FileListColumn> columns = {{"Name", 32770, 140}, {"Date", 32768, 150}, {"Type", 32768, 190},
                                         {"Size", 32768, 80},  {"Path", 32768, 240}, {"State", 32768, 95}};
  // FileListCtrl
  std::string listFont = "Arial";
  int listFontNumber = 10, listCharSet = 1, listCharWeight = 400;
  uint32_t listCharColor = 0;
  uint32_t background1 = 0xFCFCFC, background2 = 0xF5F4F3, selected = 0xFEF7E1;
  // HeaderCtrl
  std::string headerFont = "Arial";
  int headerFontNumber = 10, headerCharSet = 1, headerCharWeight = 400;
  uint32_t headerCharColor = 0x8A8A8B, headerNormal = 0xFCFCFC, headerHover = 0xFAF5F0, headerItemBorder = 0xEEE8E3,
           headerClickBorder = 0xD9CBC0;
  // IconView
  std::string selectAll = "Select all";
  int iconStripHeight = 35;
  uint32_t iconBg1 = 0xF3F3F3, iconBg2 = 0xF9F9F9, iconBorder = 0xECECEC;
  // Tag
  std::string stateTexts[4] = {"Bad", "Poor", "Medium", "Good"};
  // RightCommand
  int buttonPos = 140;
  // PreviewWnd's first child's TipOfLoading: drawn in rows not built yet (at most 259 bytes).
  std::string tipOfLoading = "Loading...";

  // The columns in use: those before the first of width 0.
  std::vector<FileListColumn> ActiveColumns() const;
};

// Texts longer than this many bytes are not taken.
inline constexpr size_t kSkinTextBytes = 19;

// Reads FileListCtrl (and RightCommand) under root; absent elements leave the values.
void ReadRightViewSkin(const TiXmlElement* root, RightViewSkin& skin);
void WriteRightViewSkin(TiXmlNode* parent, const RightViewSkin& skin);

}  // namespace FileSelCtrl
