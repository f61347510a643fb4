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
inline constexpr std::array<CaptionPictureIds, 6> kCaptionPictures{{
    {148, 1100, 1101, 1102, 1103},  // close
    {133, 1104, 1105, 1106, 1107},  // maximize
    {136, 1108, 1109, 1110, 1111},  // restore
    {139, 1112, 1113, 1114, 1115},  // minimize
    {177, 1116, 1117, 1118, 1119},  // main menu
    {299, 1124, 1125, 1126, 1127},  // load a saved scan result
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

// The wizard's banner, one JPEG per step mark (skin/jpeg/<id>.jpg), across the main window.
inline constexpr int kPicBannerFirstStep = 500;
inline constexpr int kPicBannerLaterSteps = 501;
inline constexpr int kBannerWidth = 999;
inline constexpr int kBannerHeight = 70;
// The file-type page: its background picture and, per type tile (100-106), three looks:
// kPicTypeTileFirst + 3 * (id - 100) + {0 normal, 1 over, 2 checked}.
inline constexpr int kPicFileTypePage = 525;
inline constexpr int kPicTypeTileFirst = 540;
inline constexpr int kTypeTiles = 7;
inline constexpr int kTypeTileWidth = 150;
inline constexpr int kTypeTileHeight = 110;
// The loss-reason page's radio tiles reuse the first four type tiles' looks.
// The progress strip: finished, paused and fallback icons and the running animation
// (kPicStripAnimationFirst + frame), all drawn over the strip's colour 0x44392F.
inline constexpr int kPicStripFallback = 218;
inline constexpr int kPicStripFinished = 225;
inline constexpr int kPicStripPaused = 267;
inline constexpr int kPicStripAnimationFirst = 401;
inline constexpr int kStripAnimationFrames = 36;
inline constexpr int kStripIconSide = 42;
// The strip's picture buttons, four looks each (normal, over, click, disabled).
struct StripButtonPictures {
  int command, first, width, height;
};
inline constexpr std::array<StripButtonPictures, 5> kStripButtons{{
    {401, 600, 65, 26},  // pause
    {404, 604, 65, 26},  // continue
    {400, 608, 55, 26},  // stop
    {402, 612, 20, 22},  // search
    {405, 616, 20, 22},  // clear search
}};
// The tip popup's close item (910), four looks.
inline constexpr int kPicTipClose = 620;

// The scan target page: tile icons by tile kind (not selected, selected), 48 x 48 on white,
// the enumeration's waiting frames (11 x 11) and the title bar's refresh and fold marks.
struct TargetTilePictures {
  int kind, normal, selected;
};
inline constexpr std::array<TargetTilePictures, 6> kTargetTilePictures{{
    {0, 226, 283}, {1, 254, 286}, {2, 287, 288}, {3, 253, 285}, {4, 252, 284}, {5, 250, 282},
}};
inline constexpr int kTargetTileIconSide = 48;
inline constexpr int kPicEnumWaitFirst = 229;
inline constexpr int kEnumWaitFrames = 12;
inline constexpr int kPicRefreshFirst = 624;  // four looks, 24 x 24
inline constexpr int kPicFoldCollapsed = 628;
inline constexpr int kPicFoldExpanded = 629;
// The recovery dialogs: the warning picture (scan tip, failed recovery), the success picture of
// the summary and the hint mark of the destination dialog.
inline constexpr int kPicRecoveryWarning = 293;
inline constexpr int kPicRecoverySuccess = 294;
// The summary of a recovery some of whose files came back incomplete (an amber triangle) or
// failed (a red disc with a cross).
inline constexpr int kPicRecoveryPartial = 295;
inline constexpr int kPicRecoveryFilesFailed = 296;
inline constexpr int kPicDestinationHint = 269;

// The preview dialog's Recovery and Close buttons (normal, hover, push, disable); the German
// Close button is the shared set A's secondary button. The warning bar's icon (24 x 24) and its
// close button, four 28 x 28 looks side by side.
struct PreviewButtonPictures {
  int normal, hover, push, disable, width, height;
  bool primary;
};
inline constexpr std::array<PreviewButtonPictures, 3> kPreviewButtons{{
    {350, 349, 351, 348, 80, 28, true},    // Recovery
    {374, 372, 376, 370, 80, 28, false},   // Close
    {385, 384, 386, 383, 103, 28, true},   // Recovery, German
}};
inline constexpr int kPicWarningClose = 492;
inline constexpr int kPicWarningIcon = 493;

enum class PictureKind {
  MessageIcon,      // variant 0 information, 1 warning, 2 error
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
  BannerStep,       // variant = picture id (500 or 501)
  FileTypePage,
  TypeTile,         // variant = tile * 3 + look
  StripIcon,        // variant = picture id
  StripAnimation,   // variant = frame
  StripButton,      // variant = command * 4 + look
  TipClose,         // variant = look
  TargetTile,       // variant = tile kind * 2 + selected
  EnumWait,         // variant = frame
  RefreshButton,    // variant = look
  FoldMark,         // variant = 1 expanded
  WarningClose,     // four looks side by side
  WarningIcon,
};

struct PictureSpec {
  int id;
  int width;
  int height;
  PictureKind kind;
  int variant;
  bool jpeg = false;  // skin/jpeg/<id>.jpg instead of skin/bitmap/<id>.png
};

namespace detail {
constexpr std::size_t kPictureCount = 1 + kSpinnerFrames + 7 + 7 + kCaptionPictures.size() * 4 + 2 + 4 + 4 + 2 + 1 +
                                      kTypeTiles * 3 + 3 + kStripAnimationFrames +
                                      kStripButtons.size() * 4 + 4 +
                                      kTargetTilePictures.size() * 2 + kEnumWaitFrames + 4 + 2 +
                                      kPreviewButtons.size() * 4 + 2 + 3 + 2;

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
  for (int id : {kPicBannerFirstStep, kPicBannerLaterSteps})
    out[n++] = {id, kBannerWidth, kBannerHeight, PictureKind::BannerStep, id, true};
  out[n++] = {kPicFileTypePage, 995, 627, PictureKind::FileTypePage, 0};
  for (int t = 0; t < kTypeTiles; ++t)
    for (int look = 0; look < 3; ++look)
      out[n++] = {kPicTypeTileFirst + 3 * t + look, kTypeTileWidth, kTypeTileHeight,
                  PictureKind::TypeTile, t * 3 + look};
  for (int id : {kPicStripFallback, kPicStripFinished, kPicStripPaused})
    out[n++] = {id, kStripIconSide, kStripIconSide, PictureKind::StripIcon, id};
  for (int f = 0; f < kStripAnimationFrames; ++f)
    out[n++] = {kPicStripAnimationFirst + f, kStripIconSide, kStripIconSide,
                PictureKind::StripAnimation, f};
  for (const StripButtonPictures& b : kStripButtons)
    for (int look = 0; look < 4; ++look)
      out[n++] = {b.first + look, b.width, b.height, PictureKind::StripButton, b.command * 4 + look};
  for (int look = 0; look < 4; ++look) out[n++] = {kPicTipClose + look, 18, 18, PictureKind::TipClose, look};
  for (const TargetTilePictures& t : kTargetTilePictures) {
    out[n++] = {t.normal, kTargetTileIconSide, kTargetTileIconSide, PictureKind::TargetTile, t.kind * 2};
    out[n++] = {t.selected, kTargetTileIconSide, kTargetTileIconSide, PictureKind::TargetTile,
                t.kind * 2 + 1};
  }
  for (int f = 0; f < kEnumWaitFrames; ++f)
    out[n++] = {kPicEnumWaitFirst + f, 11, 11, PictureKind::EnumWait, f};
  for (int look = 0; look < 4; ++look)
    out[n++] = {kPicRefreshFirst + look, 24, 24, PictureKind::RefreshButton, look};
  out[n++] = {kPicFoldCollapsed, 16, 16, PictureKind::FoldMark, 0};
  out[n++] = {kPicFoldExpanded, 16, 16, PictureKind::FoldMark, 1};
  for (const PreviewButtonPictures& b : kPreviewButtons) {
    const PictureKind face = b.primary ? PictureKind::ButtonPrimary : PictureKind::ButtonSecondary;
    out[n++] = {b.normal, b.width, b.height, face, 0};
    out[n++] = {b.hover, b.width, b.height, face, 1};
    out[n++] = {b.push, b.width, b.height, face, 2};
    out[n++] = {b.disable, b.width, b.height, PictureKind::ButtonDisabled, 3};
  }
  out[n++] = {kPicWarningClose, 112, 28, PictureKind::WarningClose, 0};
  out[n++] = {kPicWarningIcon, 24, 24, PictureKind::WarningIcon, 0};
  out[n++] = {kPicRecoveryWarning, 54, 54, PictureKind::MessageIcon, 0};
  out[n++] = {kPicRecoverySuccess, 46, 46, PictureKind::UpToDate, 0};
  out[n++] = {kPicDestinationHint, 16, 16, PictureKind::MessageIcon, 0};
  out[n++] = {kPicRecoveryPartial, 54, 54, PictureKind::MessageIcon, 1};
  out[n++] = {kPicRecoveryFilesFailed, 54, 54, PictureKind::MessageIcon, 2};
  return out;
}
}  // namespace detail

inline constexpr auto kSkinPictures = detail::BuildPictureTable();

}  // namespace UiCtrl
