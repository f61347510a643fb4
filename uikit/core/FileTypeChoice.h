#pragma once
// The file-type page's choice without its widgets: which of the six type tiles are ticked,
// whether "all types" is on, whether Next may be pressed, and the mask Next hands the scan
// driver.

#include <array>

namespace UiCtrl {

class FileTypeChoice {
 public:
  static constexpr int kAllTypesItem = 100;
  static constexpr int kFirstTypeItem = 101;
  static constexpr int kLastTypeItem = 106;
  static constexpr int kNextItem = 200;
  static constexpr int kAllTypesMask = 0x7E;

  // The mask bit of a type item (101-106), 0 for any other id.
  static int MaskBit(int id);

  // All types chosen, nothing ticked singly, Next enabled.
  void Reset();
  // A click on a tile, after the tile has flipped its own checked flag (SetChecked first).
  // Anything but 100 turns "all types" off; 100 clears the six and flips it.
  void OnClick(int id);
  // Bits of the ticked types, or all six while "all types" is on.
  int Mask() const;

  bool Checked(int id) const;
  void SetChecked(int id, bool checked);
  bool NextEnabled() const { return nextEnabled_; }
  int AllTypesFlag() const { return allTypes_; }

 private:
  void Settle();

  std::array<bool, 7> checked_{};  // [0] item 100, [1..6] items 101-106
  int allTypes_ = 0;
  bool nextEnabled_ = false;
};

}  // namespace UiCtrl
