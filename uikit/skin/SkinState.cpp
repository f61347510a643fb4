/*
 * Holds the one SkinState; resetting overwrites it in place, so references stay valid.
 */
#include "uikit/skin/SkinState.h"

namespace UiCtrl {

SkinState& GetSkinState() {
  static SkinState state;
  return state;
}

void ResetSkinStateForTesting() { GetSkinState() = SkinState{}; }

}  // namespace UiCtrl
