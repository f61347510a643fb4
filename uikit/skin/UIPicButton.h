#pragma once
// A button that is only a picture, one for each look: normal, over, click, disabled.

#include <QImage>

#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UIPicButton : public UiItem {
 public:
  int Draw(QPainter& painter) override;
  bool TakesFocus() const override { return true; }
  bool PressedByReturn() const override { return true; }
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  int OnMouseLBtnUp(const MouseArgs& args) override;

  // Loads the four looks (hosts change them at run time).
  void SetPictures(int normal, int over, int click, int disabled);
  // The picture Draw uses for the current state and enabled flag.
  const QImage& CurrentPicture() const;

 private:
  QImage normal_, over_, click_, disabled_;
};

}  // namespace UiCtrl
