#pragma once
// Process-wide latches of the skin, fixed by the first window or button that needs them. Kept in
// one place so tests can start each case afresh.

namespace UiCtrl {

struct SkinState {
  // Width of the push-button slice, fixed at the first push button drawn: 120 when its style
  // is nonzero, else 80. 0 until then.
  int buttonSliceWidth = 0;
  // Which shared push-button picture set is loaded: 0 none, 'A' or 'B'.
  char buttonSet = 0;
  // Height of the page footer band, fixed by the first band drawn (80 or 50); 0 until then.
  int footerBandHeight = 0;
};

SkinState& GetSkinState();
void ResetSkinStateForTesting();

}  // namespace UiCtrl
