/*
 * Keeps the six single ticks and the "all types" flag, and derives from them the tick of item 100
 * and whether Next is enabled. A tile's new state must arrive through SetChecked before OnClick,
 * because Settle counts the ticks as they stand then.
 */
#include "uikit/core/FileTypeChoice.h"

namespace UiCtrl {

namespace {
// Bits by item 101-106: photos, music, office documents, videos, e-mails, other files.
constexpr int kBits[6] = {0x02, 0x04, 0x20, 0x08, 0x10, 0x40};

int IndexOf(int id) {
  if (id == FileTypeChoice::kAllTypesItem) return 0;
  if (id >= FileTypeChoice::kFirstTypeItem && id <= FileTypeChoice::kLastTypeItem) return id - 100;
  return -1;
}
}  // namespace

int FileTypeChoice::MaskBit(int id) {
  return id >= kFirstTypeItem && id <= kLastTypeItem ? kBits[id - kFirstTypeItem] : 0;
}

void FileTypeChoice::Reset() {
  checked_.fill(false);
  checked_[0] = true;
  allTypes_ = 1;
  nextEnabled_ = true;
}

void FileTypeChoice::OnClick(int id) {
  if (id == kAllTypesItem) {
    for (int i = 1; i <= 6; ++i) checked_[i] = false;
    allTypes_ = allTypes_ ? 0 : 1;
  } else {
    allTypes_ = 0;
  }
  Settle();
}

void FileTypeChoice::Settle() {
  int ticked = 0;
  for (int i = 1; i <= 6; ++i) ticked += checked_[i] ? 1 : 0;
  // Six single ticks also show item 100 as ticked, while allTypes_ stays 0.
  checked_[0] = ticked == 6 || allTypes_ != 0;
  nextEnabled_ = ticked > 0 || allTypes_ != 0;
}

// Items 101 and 103 ticked give 0x02 | 0x20 = 0x22.
int FileTypeChoice::Mask() const {
  int mask = 0;
  for (int id = kFirstTypeItem; id <= kLastTypeItem; ++id)
    if (checked_[id - 100] || allTypes_) mask |= MaskBit(id);
  return mask;
}

bool FileTypeChoice::Checked(int id) const {
  const int i = IndexOf(id);
  return i >= 0 && checked_[i];
}

void FileTypeChoice::SetChecked(int id, bool checked) {
  const int i = IndexOf(id);
  if (i >= 0) checked_[i] = checked;
}

}  // namespace UiCtrl
