/*
 * Renders a window widget by widget into a paint device that draws nothing, stores the text runs
 * and filled areas it is handed, and then searches that record for display faults. RecordText owns
 * the record and the paint counter; RenderTree sets the engine's current widget, scroll flag and
 * rectangle before each render call, and the engine's draw callbacks read them. Texts and shapes
 * draw their numbers from the same counter, so a higher order means painted later, and the cover,
 * overlap and line-break checks rest on that. The record keeps plain widget pointers, so the
 * window must outlive the checks.
 */
#include "tests/ui/support/TextRecorder.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace testsupport {

namespace {

// Keeps what the painter hands over; paints nothing.
class RecordingEngine final : public QPaintEngine {
 public:
  // Claiming every feature makes QPainter pass transforms, clips and paths straight on instead of
  // emulating them, which could turn text or shapes into other primitives.
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  // Nothing is tracked here because the draw callbacks ask painter() for brush, transform and clip
  // at the moment of drawing.
  void updateState(const QPaintEngineState&) override {}
  Type type() const override { return QPaintEngine::User; }

  void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override {
    Picture(r, pixmap.toImage(), source);
  }
  void drawImage(const QRectF& r, const QImage& image, const QRectF& source, Qt::ImageConversionFlags) override {
    Picture(r, image, source);
  }
  // No pixels are kept for a tiled pixmap, so Covers treats its whole rectangle as opaque.
  void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { Shape(r, true); }
  void drawRects(const QRectF* rects, int count) override {
    // Pen-only or fully transparent rectangles are dropped; a frame around a text must not count
    // as covering it.
    if (!Filling()) return;
    for (int i = 0; i < count; ++i) Shape(rects[i], false);
  }
  void drawRects(const QRect* rects, int count) override {
    if (!Filling()) return;
    for (int i = 0; i < count; ++i) Shape(QRectF(rects[i]), false);
  }
  void drawPath(const QPainterPath& path) override {
    // The bounding box stands for the path, so a rounded fill also counts at its corners.
    if (Filling()) Shape(path.boundingRect(), false);
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    if (mode == PolylineMode || !Filling() || count < 3) return;
    Shape(QPolygonF(QList<QPointF>(points, points + count)).boundingRect(), false);
  }

  void drawTextItem(const QPointF& origin, const QTextItem& item) override {
    const QString text = item.text();
    // The glyphs' outlines, where the painter puts them.
    QPainterPath outline;
    outline.addText(origin, item.font(), text);
    const QRectF ink = outline.boundingRect();
    // A run of blanks has no outline. It is dropped before the counter moves, so the runs on
    // either side of it still get consecutive numbers.
    if (ink.isEmpty()) return;
    RecordedText t;
    t.text = text;
    t.font = item.font();
    t.ink = Map(ink);
    // The origin lies on the baseline: with y 20, ascent 12 and descent 3 the line runs from 8 to
    // 23.
    t.line = Map(QRectF(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
    t.baseline = painter()->deviceTransform().map(origin).y();
    t.clip = Clip();
    t.widget = widget;
    t.inScrollArea = inScrollArea;
    t.order = (*order)++;
    out->texts.push_back(t);
  }

  Recording* out = nullptr;
  const QWidget* widget = nullptr;
  bool inScrollArea = false;
  QRectF widgetRect;  // window coordinates
  int* order = nullptr;

 private:
  bool Filling() const {
    const QBrush brush = painter()->brush();
    return brush.style() != Qt::NoBrush && brush.color().alpha() != 0;
  }
  // The device has the window's size and each widget is rendered at its own offset, so device
  // coordinates are window coordinates.
  QRectF Map(const QRectF& r) const { return painter()->deviceTransform().mapRect(r); }
  // The clip in window coordinates: the painter's own, within the widget's rectangle.
  QRectF Clip() const {
    QRectF clip = widgetRect;
    if (painter()->hasClipping()) clip &= Map(painter()->clipBoundingRect());
    return clip;
  }
  void Shape(const QRectF& r, bool picture) {
    const QRectF rect = Map(r) & Clip();
    // Something clipped away entirely is not recorded and uses up no order number.
    if (rect.isEmpty()) return;
    RecordedShape s;
    s.rect = rect;
    s.picture = picture;
    s.widget = widget;
    s.order = (*order)++;
    out->shapes.push_back(s);
  }
  void Picture(const QRectF& r, const QImage& image, const QRectF& source) {
    Shape(r, true);
    if (out->shapes.empty() || out->shapes.back().widget != widget || !out->shapes.back().picture) return;
    RecordedShape& s = out->shapes.back();
    s.image = image;
    // The target stays unclipped, unlike rect, because the source rectangle maps onto the whole of
    // it; Covers needs that to find the right pixels.
    s.target = Map(r);
    s.source = source;
  }
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(const QSize& size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine; }
  // Mutable because paintEngine() is const but has to hand out a pointer through which the painter
  // changes the engine.
  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Using the screen's resolution gives fonts sized in points the same pixel size as on screen;
    // 96 stands in when there is no screen.
    const int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      // Pixels to millimetres in whole numbers, 25.4 per inch written as 254 / 10: 960 pixels at
      // 96 dpi give 254.
      case PdmWidthMM: return size_.width() * 254 / (dpi * 10);
      case PdmHeightMM: return size_.height() * 254 / (dpi * 10);
      case PdmNumColors: return 0;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return dpi;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  QSize size_;
};

bool UnderScrollArea(const QWidget* w, const QWidget* window) {
  // The walk starts at the widget itself, so a scroll area's own texts count as scrolled, and it
  // stops before the window, which is not tested.
  for (const QWidget* p = w; p && p != window; p = p->parentWidget())
    if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
  return false;
}

void RenderTree(QWidget& window, QWidget& widget, RecordingDevice& device) {
  const QPoint at = widget.mapTo(&window, QPoint(0, 0));
  // These fields hold for one render call. The recursion below overwrites them, which does no harm
  // because this widget has finished painting by then.
  device.engine.widget = &widget;
  device.engine.inScrollArea = UnderScrollArea(&widget, &window);
  // Cutting the rectangle at the window's edge is what exposes a widget that sticks out: at x 350
  // and 100 wide in a 400 wide window, only 350 to 400 remains as clip.
  device.engine.widgetRect = QRectF(QRect(at, widget.size())) & QRectF(QRect(QPoint(0, 0), window.size()));
  // DrawChildren is left out of the flags, so the widget paints alone; with it, each child would
  // be recorded again under its parent's name.
  widget.render(&device, at, QRegion(), QWidget::DrawWindowBackground);
  // Children in their stacking order, each over what was painted before.
  for (QObject* child : widget.children()) {
    // children() also holds layouts and other plain objects, for which the cast gives null. Child
    // windows such as dialogs are skipped, and isVisibleTo also works while the window itself is
    // not shown.
    auto* w = qobject_cast<QWidget*>(child);
    if (w && !w->isWindow() && w->isVisibleTo(&window)) RenderTree(window, *w, device);
  }
}

std::string Utf8(const QString& s) { return s.toStdString(); }

std::string Box(const QRectF& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.1f,%.1f %.1fx%.1f)", r.x(), r.y(), r.width(), r.height());
  return text;
}

// Ink may touch the clip's edge by antialiasing's fraction of a pixel.
bool Inside(const QRectF& ink, const QRectF& clip) {
  constexpr qreal slack = 0.5;
  return ink.left() >= clip.left() - slack && ink.top() >= clip.top() - slack &&
         ink.right() <= clip.right() + slack && ink.bottom() <= clip.bottom() + slack;
}

// Texts this close side by side on one line are read as one line (a label and its value).
constexpr qreal kBesideGap = 80;
// Baselines closer than this many pixels count as level.
constexpr qreal kBaselineSlack = 2;

// Overlap of at least a pixel each way: neighbours that share an edge are not in each other.
bool Overlap(const QRectF& a, const QRectF& b) {
  const QRectF both = a & b;
  return both.width() >= 1.0 && both.height() >= 1.0;
}

// Whether what the shape paints over `ink` can be seen: a fill always, a picture where any of
// its pixels there is not transparent.
bool Covers(const RecordedShape& s, const QRectF& ink) {
  if (!Overlap(s.rect, ink)) return false;
  // Fills and tiled pixmaps carry no image and count as opaque. The empty target is caught here
  // too, since its size is the divisor below.
  if (s.image.isNull() || s.target.isEmpty()) return true;
  const QRectF both = s.rect & ink;
  // Source pixels per window pixel. A 64 pixel wide source drawn 32 wide gives 2, so ink lying 8
  // to 16 pixels into the target reads columns 16 to 32. Floor and ceil widen the range to whole
  // pixels.
  const qreal sx = s.source.width() / s.target.width(), sy = s.source.height() / s.target.height();
  const int x0 = static_cast<int>(std::floor(s.source.x() + (both.left() - s.target.left()) * sx));
  const int x1 = static_cast<int>(std::ceil(s.source.x() + (both.right() - s.target.left()) * sx));
  const int y0 = static_cast<int>(std::floor(s.source.y() + (both.top() - s.target.top()) * sy));
  const int y1 = static_cast<int>(std::ceil(s.source.y() + (both.bottom() - s.target.top()) * sy));
  if (!s.image.hasAlphaChannel()) return true;
  // The range is clamped to the image, as rounding or the source rectangle may reach past it.
  // Alpha up to 16 still counts as transparent, so a faint shadow hides nothing.
  for (int y = std::max(0, y0); y < std::min(s.image.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(s.image.width(), x1); ++x)
      if (qAlpha(s.image.pixel(x, y)) > 16) return true;
  return false;
}

}  // namespace

std::string Recording::Listing() const {
  std::string out;
  for (const RecordedText& t : texts) out += "\n    \"" + Utf8(t.text) + "\" " + Box(t.ink);
  return out;
}

Recording RecordText(QWidget& window) {
  Recording recording;
  int order = 0;
  RecordingDevice device(window.size());
  // The engine writes through pointers to these two locals, so it must not be used after this
  // function returns.
  device.engine.out = &recording;
  device.engine.order = &order;
  RenderTree(window, window, device);
  return recording;
}

namespace {
// The text before the ellipsis ends with the start of one of the data texts, or lies inside one:
// a text of two scripts is drawn as a run per font, and a run may start within the data.
bool CutInsideData(const QString& text, const std::vector<QString>& data) {
  const QString shown = text.left(text.indexOf(QChar(0x2026)));
  for (const QString& d : data) {
    // At least two characters are asked for because an empty or single-letter remainder would be
    // found in almost any data text.
    if (shown.size() >= 2 && d.contains(shown)) return true;
    // Tries the longest start first: "File: /home/us" before the ellipsis matches the data
    // "/home/user" at k = 8.
    for (qsizetype k = d.size(); k >= 1; --k)
      if (shown.endsWith(d.left(k))) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> FindTextFaults(const Recording& recording, const std::vector<Solid>& solids,
                                        const std::string& where, const std::vector<QString>& data) {
  std::vector<std::string> faults;
  const QChar ellipsis(0x2026);
  for (const RecordedText& t : recording.texts) {
    const std::string name = where + " \"" + Utf8(t.text) + "\" " + Box(t.ink);
    // A scrolled view cuts its rows and cells at its viewport by design; its texts are measured
    // against their columns elsewhere.
    if (t.inScrollArea) continue;
    if (!Inside(t.ink, t.clip)) faults.push_back(name + ": cut, shown only in " + Box(t.clip));
    if (t.text.contains(ellipsis) && !CutInsideData(t.text, data))
      faults.push_back(name + ": shortened with an ellipsis");
    // Stops at the first shape that covers the text, so a text gets at most one such fault however
    // many layers lie over it.
    for (const RecordedShape& s : recording.shapes)
      if (s.order > t.order && Covers(s, t.ink)) {
        faults.push_back(name + ": covered by a " + (s.picture ? "picture" : "fill") + " that " +
                         (s.widget ? s.widget->metaObject()->className() : "?") + " paints later at " + Box(s.rect));
        break;
      }
    // Looking only at later texts reports each overlapping pair once, under the text painted
    // first.
    for (const RecordedText& u : recording.texts)
      if (u.order > t.order && !u.inScrollArea && Overlap(u.ink, t.ink))
        faults.push_back(name + ": overlaps \"" + Utf8(u.text) + "\" " + Box(u.ink));
    // The nearest text to its right on the same line must share its baseline.
    const RecordedText* beside = nullptr;
    for (const RecordedText& u : recording.texts) {
      if (&u == &t || u.inScrollArea || u.line.left() < t.line.right() || u.line.left() - t.line.right() > kBesideGap)
        continue;
      // Two texts share a line when their common height is at least half of the lower one: 0 to 20
      // and 12 to 26 share 8, and half of 14 is 7, so they do.
      const qreal shared = std::min(t.line.bottom(), u.line.bottom()) - std::max(t.line.top(), u.line.top());
      if (shared < 0.5 * std::min(t.line.height(), u.line.height())) continue;
      if (!beside || u.line.left() < beside->line.left()) beside = &u;
    }
    if (beside && std::abs(beside->baseline - t.baseline) >= kBaselineSlack)
      faults.push_back(name + ": off the line of \"" + Utf8(beside->text) + "\" beside it by " +
                       std::to_string(std::lround(std::abs(beside->baseline - t.baseline))) + " pixels");
    // Lying wholly inside a button or clear of it is fine; only a text that crosses its edge is a
    // fault.
    for (const Solid& s : solids)
      if (Overlap(s.rect, t.ink) && !Inside(t.ink, s.rect))
        faults.push_back(name + ": runs into " + s.name + " " + Box(s.rect));
  }
  return faults;
}

namespace {

bool Spaced(QChar c) { return c.isSpace(); }

// Latin letters and digits: a break between two of them splits a word.
bool WordCharacter(QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x2E80; }

// A character no line may start with in Japanese.
bool ClosesALine(QChar c) {
  static const QString marks = QString::fromUtf8("。、，．）」』】〉》〕・ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ!?！？.,:;)");
  return marks.contains(c);
}

// A substring search; an empty list gives false, so without sources FindBrokenWords reports
// nothing.
bool InAny(const QString& text, const std::vector<QString>& in) {
  for (const QString& s : in)
    if (s.contains(text)) return true;
  return false;
}

}  // namespace

std::vector<std::string> FindBrokenWords(const Recording& recording, const std::vector<QString>& sources,
                                         const std::string& where, const std::vector<QString>& data) {
  std::vector<std::string> faults;
  for (const RecordedText& t : recording.texts)
    for (const RecordedText& u : recording.texts) {
      // Consecutive numbers mean nothing was recorded between the two runs; even a fill drawn
      // between them ends the pairing.
      if (u.order != t.order + 1 || u.widget != t.widget || u.font != t.font) continue;
      // The second run must start within 2 pixels of the same left edge and within 3 of the first
      // line's bottom.
      if (std::abs(u.line.left() - t.line.left()) > 2 || std::abs(u.line.top() - t.line.bottom()) > 3) continue;
      if (t.text.isEmpty() || u.text.isEmpty() || Spaced(t.text.back()) || Spaced(u.text.front())) continue;
      const QString first = t.text, next = u.text;
      const QString joined = first + next;
      // "Reco" and "very" join to "Recovery", which a source holds, so the pair goes on.
      // "Recovered" and "data" join to a word no source has and are dropped as an ordinary wrap. A
      // source that also has the spaced form leaves the break in doubt, so it passes.
      if (!InAny(joined, sources) || InAny(first + QLatin1Char(' ') + next, sources) || InAny(joined, data)) continue;
      const QChar before = first.back(), after = next.front();
      if (before == QLatin1Char('-') || before == QLatin1Char('/')) continue;  // a break these allow
      const bool splitsAWord = WordCharacter(before) && WordCharacter(after);
      if (!splitsAWord && !ClosesALine(after)) continue;
      faults.push_back(where + " \"" + Utf8(first) + "\" / \"" + Utf8(next) + "\" " + Box(t.ink) + ": " +
                       (splitsAWord ? "a word broken across lines" : "a line starts with a mark that closes"));
    }
  return faults;
}

}  // namespace testsupport
