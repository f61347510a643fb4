/*
 * Turns the child elements of one layout section into item objects, in document order. The type
 * number picks the class, the new item then reads its rectangle and attributes, and only after
 * that does it enter the caller's map, which owns it from there. The caption serves twice: it
 * picks a push button's style and is stored as the item's caption key.
 */
#include "uikit/skin/ItemFactory.h"

#include <tinyxml.h>

#include <cstring>

#include "uikit/core/LayoutXml.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UIStaticItem.h"
#include "uikit/skin/UiBtnWithoutWnd.h"
#include "uikit/skin/UiCheckBtn.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"

namespace UiCtrl {

int PushButtonStyleForCaption(const char* caption) {
  // TinyXML's Attribute gives null for an absent attribute, which strcmp must not be handed.
  if (!caption) return 0;
  if (std::strcmp(caption, "Scan") == 0 || std::strcmp(caption, "Back") == 0) return 2;
  if (std::strcmp(caption, "Home") == 0 || std::strcmp(caption, "Recovery") == 0) return 3;
  return 0;
}

int CreateUiItemsFromXml(const char* sectionName, QWidget* host, UiItemMap& items, int large,
                         ItemHost* router) {
  const TiXmlElement* section = LayoutSection(sectionName);
  if (!section) return -1;
  for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const int id = XmlInt(e, "id");
    if (id == 0) continue;
    const int type = XmlInt(e, "type");
    std::unique_ptr<UiItem> item;
    switch (type) {
      case 2: item = std::make_unique<UiCheckBtnWithoutWnd>(); break;
      case 3:
        item = std::make_unique<UiBtnWithoutWnd>(large,
                                                 PushButtonStyleForCaption(e->Attribute("caption")));
        break;
      case 4: item = std::make_unique<UILinkItem>(); break;
      case 5: item = std::make_unique<UIStaticItem>(); break;
      case 6: item = std::make_unique<UIPicButton>(); break;
      case 7: item = std::make_unique<UiCheckBtn>(); break;
      default:
        // Goes on to the next element, not just out of the switch, so item is non-null below.
        continue;
    }
    item->InitFromXml(host, id, XmlInt(e, "left"), XmlInt(e, "top"), XmlInt(e, "right"),
                      XmlInt(e, "bottom"), e);
    item->setType(type);
    if (const char* caption = e->Attribute("caption")) item->setCaptionKey(caption);
    std::unique_ptr<UiItem>& slot = items[id];
    // The slot still owns the old item here; the assignment below destroys it, so the router has
    // to drop its pointer first.
    if (slot && router) router->Forget(slot.get());
    slot = std::move(item);
  }
  return 0;
}

}  // namespace UiCtrl
