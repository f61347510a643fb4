#pragma once
// Process-wide constants of the skin: the program's title for message boxes and the colours
// every skinned window shares.

#include "uikit/core/ColorRef.h"

namespace UiCtrl {

// Caption of the out-of-memory box and of the browser's message boxes.
inline constexpr const char* AppTitle = "Bravik Data Recovery";
// The dark caption band of the skinned dialogs; also the main window's tooltip background.
inline constexpr ColorRef SkinDarkColor = 0x393027;
// The separator line at the top of a page's footer band.
inline constexpr ColorRef FooterLineColor = 0xE6E6E6;
// Background of the pages and the skinned dialogs.
inline constexpr ColorRef WhiteColor = 0xFFFFFF;
// The footer band's gradient, top to bottom.
inline constexpr ColorRef FooterTopColor = 0xF2F2F2;
inline constexpr ColorRef FooterBottomColor = 0xFEFEFE;

}  // namespace UiCtrl
