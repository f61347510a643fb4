/*
 * Turns a caption section into button rectangles by walking its elements in document order while a
 * left and right edge move leftwards across the window. Each element is placed at the current
 * edges first and only then moves them for the one after it.
 */
#include "uikit/core/CaptionLayout.h"

#include <tinyxml.h>

#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"

namespace UiCtrl {

const char* CaptionSectionName(CaptionKind kind) {
  return kind == CaptionKind::PlainPopup ? "PopBaseCaption" : "HomeCaption";
}

std::vector<CaptionButtonSpec> LayoutCaptionButtons(const TiXmlElement* section, int windowWidth,
                                                    CaptionKind kind) {
  std::vector<CaptionButtonSpec> out;
  if (!section) return out;
  const int w = windowWidth - 1;
  int right = w;
  int left = w - kFirstButtonWidth;
  for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const int id = XmlInt(e, "id");
    // Skipped before the edges move, so an element without an id takes no room.
    if (id == 0) continue;
    CaptionButtonSpec b;
    b.id = id;
    b.rect = {left, 0, right, XmlInt(e, "bottom")};
    b.normal = XmlInt(e, "normal");
    b.over = XmlInt(e, "over");
    b.click = XmlInt(e, "click");
    b.disable = XmlInt(e, "disable");
    b.jpeg = XmlHas(e, "Catalog");
    b.shown = XmlShow(e);
    b.captionKey = XmlText(e, "caption");
    if (kind == CaptionKind::MainWindow && id == kCmdMaximize) b.enabled = false;
    out.push_back(b);
    // The restore button takes the maximize button's place; they are never shown together.
    if (id != kCmdMaximize) {
      // With windowWidth 801 the first button spans 770 to 800; if its element is 30 wide, the
      // next one spans 734 to 764.
      right = left - kCaptionGap;
      left = right - (XmlInt(e, "right") - XmlInt(e, "left"));
    }
    if (kind == CaptionKind::ResizablePopup && id == kCmdRestore) break;
  }
  return out;
}

}  // namespace UiCtrl
