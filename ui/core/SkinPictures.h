#pragma once
// Every picture the skin uses: its id, size and what it shows. The code names its ids through
// the constants below; the picture generator draws exactly this table, so a size or an id
// changes in one place.

#include <array>
#include <cstddef>

namespace UiCtrl {

// Message box picture (drawn stretched into 54 x 54).
inline constexpr int kPicMessageBoxIcon = 361;
// Wait-tip animation: kPicSpinnerFirst + frame, frames 0 to kSpinnerFrames - 1.
inline constexpr int kPicSpinnerFirst = 441;
inline constexpr int kSpinnerFrames = 36;

// The check box's 13 x 13 square, shared by every check box.
inline constexpr int kPicCheckBoxUnchecked = 193;
inline constexpr int kPicCheckBoxChecked = 195;
inline constexpr int kCheckBoxSide = 13;

// Shared push-button pictures, small set (103 x 28) and large set (120 x 32).
struct ButtonPictureSet {
  int secondaryNormal, secondaryOver, secondaryClick, secondaryDisabled;
  int primaryNormal, primaryOver, primaryClick, primaryDisabled;
};
inline constexpr ButtonPictureSet kButtonSetA{204, 203, 205, 202, 200, 199, 201, 202};
inline constexpr ButtonPictureSet kButtonSetB{536, 535, 537, 534, 532, 531, 533, 534};

// Caption button looks (normal, over, click, disabled), referenced by Resource.xml.
struct CaptionPictureIds {
  int command, normal, over, click, disabled;
};
inline constexpr std::array<CaptionPictureIds, 5> kCaptionPictures{{
    {148, 1100, 1101, 1102, 1103},  // close
    {133, 1104, 1105, 1106, 1107},  // maximize
    {136, 1108, 1109, 1110, 1111},  // restore
    {139, 1112, 1113, 1114, 1115},  // minimize
    {177, 1116, 1117, 1118, 1119},  // main menu
}};

// The program's window icon.
inline constexpr int kPicAppIcon = 128;
// The update check: the up-to-date mark (46 x 46) and the waiting animation, one strip of
// kUpdateSpinnerFrames frames of 30 x 30 side by side on white (the transparent colour).
inline constexpr int kPicUpToDate = 268;
inline constexpr int kPicUpdateSpinner = 347;
inline constexpr int kUpdateSpinnerFrames = 12;
inline constexpr int kUpdateSpinnerSide = 30;
// The about box's banner across its top.
inline constexpr int kPicAboutBanner = 320;
// The main menu's 13 x 13 icons (Resource.xml's "iconId"), by the menu command they show.
struct MenuIconId {
  int command, picture;
};
inline constexpr std::array<MenuIconId, 4> kMenuIcons{{
    {1, 1120},  // about
    {2, 1121},  // help
    {8, 1122},  // update check
    {9, 1123},  // news
}};

enum class PictureKind {
  MessageIcon,
  SpinnerFrame,     // variant = frame
  ButtonPrimary,    // variant = state 0 normal, 1 over, 2 click
  ButtonSecondary,  // variant = state
  ButtonDisabled,
  CaptionGlyph,     // variant = command * 4 + state
  CheckBox,         // variant = 1 checked, 0 unchecked
  AppIcon,
  UpToDate,
  SpinnerStrip,     // kUpdateSpinnerFrames frames of kUpdateSpinnerSide
  AboutBanner,
  MenuIcon,         // variant = menu command
};

struct PictureSpec {
  int id;
  int width;
  int height;
  PictureKind kind;
  int variant;
};

namespace detail {
constexpr std::size_t kPictureCount = 1 + kSpinnerFrames + 7 + 7 + 5 * 4 + 2 + 4 + 4;

constexpr void AddButtonSet(std::array<PictureSpec, kPictureCount>& out, std::size_t& n,
                            const ButtonPictureSet& s, int w, int h) {
  out[n++] = {s.primaryNormal, w, h, PictureKind::ButtonPrimary, 0};
  out[n++] = {s.primaryOver, w, h, PictureKind::ButtonPrimary, 1};
  out[n++] = {s.primaryClick, w, h, PictureKind::ButtonPrimary, 2};
  out[n++] = {s.secondaryNormal, w, h, PictureKind::ButtonSecondary, 0};
  out[n++] = {s.secondaryOver, w, h, PictureKind::ButtonSecondary, 1};
  out[n++] = {s.secondaryClick, w, h, PictureKind::ButtonSecondary, 2};
  out[n++] = {s.secondaryDisabled, w, h, PictureKind::ButtonDisabled, 3};
}

constexpr std::array<PictureSpec, kPictureCount> BuildPictureTable() {
  std::array<PictureSpec, kPictureCount> out{};
  std::size_t n = 0;
  out[n++] = {kPicMessageBoxIcon, 54, 54, PictureKind::MessageIcon, 0};
  for (int f = 0; f < kSpinnerFrames; ++f)
    out[n++] = {kPicSpinnerFirst + f, 65, 65, PictureKind::SpinnerFrame, f};
  AddButtonSet(out, n, kButtonSetA, 103, 28);
  AddButtonSet(out, n, kButtonSetB, 120, 32);
  for (const auto& c : kCaptionPictures) {
    const int ids[4] = {c.normal, c.over, c.click, c.disabled};
    for (int s = 0; s < 4; ++s)
      out[n++] = {ids[s], 30, 35, PictureKind::CaptionGlyph, c.command * 4 + s};
  }
  out[n++] = {kPicCheckBoxUnchecked, kCheckBoxSide, kCheckBoxSide, PictureKind::CheckBox, 0};
  out[n++] = {kPicCheckBoxChecked, kCheckBoxSide, kCheckBoxSide, PictureKind::CheckBox, 1};
  out[n++] = {kPicAppIcon, 48, 48, PictureKind::AppIcon, 0};
  out[n++] = {kPicUpToDate, 46, 46, PictureKind::UpToDate, 0};
  out[n++] = {kPicUpdateSpinner, kUpdateSpinnerSide * kUpdateSpinnerFrames, kUpdateSpinnerSide,
              PictureKind::SpinnerStrip, 0};
  out[n++] = {kPicAboutBanner, 521, 84, PictureKind::AboutBanner, 0};
  for (const MenuIconId& m : kMenuIcons) out[n++] = {m.picture, 13, 13, PictureKind::MenuIcon, m.command};
  return out;
}
}  // namespace detail

inline constexpr auto kSkinPictures = detail::BuildPictureTable();

}  // namespace UiCtrl
