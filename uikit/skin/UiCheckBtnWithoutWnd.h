#pragma once
// The picture tile with a checked flag: framed and filled while hovered or pressed (or while a
// checked radio tile), its checked picture while checked. A press toggles it and tells the host.
// It draws no text; its two captions are for the host to show.

#include <QImage>

#include <string>

#include "uikit/core/ColorRef.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UiCheckBtnWithoutWnd : public UiItem {
 public:
  // Frame and fill of the hovered look, and of the pressed (or checked radio) look.
  static constexpr ColorRef kOverFrame = 0xFBD6B8;
  static constexpr ColorRef kOverFill = 0xFFF8F3;
  static constexpr ColorRef kPressFrame = 0xDDAC84;
  static constexpr ColorRef kPressFill = 0xFFF5ED;

  int Draw(QPainter& painter) override;
  bool TakesFocus() const override { return true; }
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  int OnMouseLBtnDown(const MouseArgs& args) override;
  bool ReloadCaption() override;

  int GetCheck() const { return checked_; }
  void SetCheck(int checked) { checked_ = checked; }
  bool isRadio() const { return radio_ != 0; }
  int root() const { return root_; }
  const std::string& caption1() const { return caption1_; }
  const std::string& caption2() const { return caption2_; }

 private:
  std::string caption1_, caption2_;
  QImage normalPicture_, overPicture_;
  int checked_ = 0;
  int radio_ = 0;
  int root_ = 1;
  std::string caption1Key_, caption2Key_;
  // Loaded by the first InitFromXml only.
  QImage pressPicture_, normalCopy_;
  bool pressLoaded_ = false;
};

}  // namespace UiCtrl
