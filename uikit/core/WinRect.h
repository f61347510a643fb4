#pragma once
// A rectangle with exclusive right and bottom edges, as every layout number is written.

namespace UiCtrl {

struct WinRect {
  int l = 0;
  int t = 0;
  int r = 0;
  int b = 0;

  constexpr int width() const { return r - l; }
  constexpr int height() const { return b - t; }
  // Left and top inclusive, right and bottom exclusive.
  constexpr bool contains(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
  constexpr WinRect moved(int dx, int dy) const { return {l + dx, t + dy, r + dx, b + dy}; }
  constexpr bool operator==(const WinRect&) const = default;
};

}  // namespace UiCtrl
