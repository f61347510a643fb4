#pragma once
// Where the caption buttons of a skinned window go, read from its caption section.

#include <string>
#include <vector>

#include "uikit/core/WinRect.h"

class TiXmlElement;

namespace UiCtrl {

enum class CaptionKind {
  PlainPopup,      // "PopBaseCaption"
  ResizablePopup,  // "HomeCaption" up to the restore button
  MainWindow,      // "HomeCaption", all of it
};

inline constexpr int kCaptionHeight = 35;   // the band above the client area
inline constexpr int kCaptionGap = 6;       // between two buttons
inline constexpr int kFirstButtonWidth = 30;

struct CaptionButtonSpec {
  int id = 0;
  WinRect rect;
  int normal = 0, over = 0, click = 0, disable = 0;
  bool jpeg = false;  // "Catalog" present: the pictures are JPEGs
  bool shown = true;
  bool enabled = true;
  std::string captionKey;
};

const char* CaptionSectionName(CaptionKind kind);

// Lays the buttons out right to left from the window's right edge: the first one is
// (w - 30, 0, w, 35) with w = windowWidth - 1; each next one ends 6 pixels left of the previous
// one and is as wide as the previous element's "right" - "left"; the restore button shares the
// maximize button's place. A null section gives no buttons.
std::vector<CaptionButtonSpec> LayoutCaptionButtons(const TiXmlElement* section, int windowWidth,
                                                    CaptionKind kind);

}  // namespace UiCtrl
