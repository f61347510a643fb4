#include "filesel/preview/PaneLayout.h"

#include <algorithm>

namespace FileSelCtrl {

double PanePictureScale(int pictureWidth, int pictureHeight) {
  return std::max(pictureWidth / static_cast<double>(kPanePictureBoxWidth),
                  pictureHeight / static_cast<double>(kPanePictureBoxHeight));
}

PaneLayoutResult LayoutPane(const PaneLayoutInput& in) {
  PaneLayoutResult out;
  const int W = in.width, H = in.height, T = in.textHeight;
  const int Bw = in.buttonWidth, Bh = in.buttonHeight;
  if (in.labelsEmpty || W <= 0 || H <= 0) return out;
  out.laidOut = true;

  // The room a picture may take in height; a pane lower than the margins still gets one row.
  const int heightRoom = std::max(H - 20, 1);
  int dw = kPaneIconFrame, dh = kPaneIconFrame;
  if (in.hasPicture && in.pictureWidth > 0 && in.pictureHeight > 0) {
    const int pw = in.pictureWidth, ph = in.pictureHeight;
    const double box = std::max(W - 22, 1) / static_cast<double>(kPanePictureBoxWidth);
    double s = PanePictureScale(pw, ph) / box;
    dw = static_cast<int>(pw / s);
    if (dw > pw) {
      dw = pw;
      s = 1.0;
    }
    dh = static_cast<int>(ph / s);
    if (dh > heightRoom) {
      s = static_cast<double>(dh) / heightRoom * s;
      dh = heightRoom;
      dw = static_cast<int>(pw / s);
    }
  } else {
    // The icon frame shrinks with a pane too small for it, so it never leaves the pane.
    dh = std::min(dh, heightRoom);
    dw = std::min(dw, W);
  }
  dw = std::min(dw, W);
  dh = std::min(dh, H);

  const int buttonBand = Bh + 30;
  if (dh > H - T - buttonBand) {
    out.picture.l = (W - dw) / 2;
    out.picture.r = out.picture.l + dw;
    if (dh > H - buttonBand) {
      out.picture.t = (H - dh) / 2;
    } else {
      out.picture.t = (H - dh - buttonBand) / 2;
      if (!in.placeholder) {
        out.buttonShown = true;
        out.buttonX = (W - Bw) / 2;
        out.buttonY = out.picture.t + dh + 15;
      }
    }
    out.picture.b = out.picture.t + dh;
    return out;
  }

  out.picture.t = (H - (dh + T + buttonBand)) / 2;
  out.picture.l = (W - dw) / 2;
  out.picture.r = out.picture.l + dw;
  out.picture.b = out.picture.t + dh;
  if (!in.placeholder) {
    out.buttonShown = true;
    out.buttonX = (W - Bw) / 2;
    out.buttonY = out.picture.b + 15;
  }
  const int top = out.picture.b + buttonBand;
  // The labels stand in one column whatever the values say: under the left edge of the
  // standard picture box, a margin in from the pane's edge; a long name is cut, it never moves
  // them. Only labels wider than the pane start at its edge.
  int x = std::max((W - kPanePictureBoxWidth) / 2, kPaneTextMargin);
  if (x + in.labelWidth > W) x = 0;
  out.labels = {x, top, W, top + T};
  out.values = {x + in.labelWidth + (x == 0 ? 1 : 0), top, W, top + T};
  return out;
}

}  // namespace FileSelCtrl
