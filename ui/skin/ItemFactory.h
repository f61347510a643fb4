#pragma once
// Builds the body items of a layout section.

#include "ui/skin/UiItem.h"

class QWidget;

namespace UiCtrl {

// Creates the items of section sectionName of Resource.xml into items (a later element with
// the same id replaces the earlier item). large is handed to every push button. -1 when the
// section does not exist, else 0. Kinds this build does not know make no item.
int CreateUiItemsFromXml(const char* sectionName, QWidget* host, UiItemMap& items, int large);

// Push-button style by caption key: 2 for "Scan"/"Back", 3 for "Home"/"Recovery", else 0
// (exact, case-sensitive).
int PushButtonStyleForCaption(const char* caption);

}  // namespace UiCtrl
