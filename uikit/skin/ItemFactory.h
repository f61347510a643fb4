#pragma once
// Builds the body items of a layout section.

#include "uikit/skin/UiItem.h"

class QWidget;

namespace UiCtrl {

// Creates the items of section sectionName of Resource.xml into items, by "type": 2 tile, 3 push
// button, 4 link, 5 static text, 6 picture button, 7 check box; other types and id 0 make no
// item. A later element with the same id replaces the earlier item, which is deleted at once:
// router, when given, forgets it first if it was hovered. large is handed to every push button.
// -1 when the section does not exist, else 0.
int CreateUiItemsFromXml(const char* sectionName, QWidget* host, UiItemMap& items, int large,
                         ItemHost* router = nullptr);

// Push-button style by caption key: 2 for "Scan"/"Back", 3 for "Home"/"Recovery", else 0
// (exact, case-sensitive).
int PushButtonStyleForCaption(const char* caption);

}  // namespace UiCtrl
