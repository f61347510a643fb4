#pragma once
// What a window shows as text, taken from its painting: every widget of it, parents before
// children, runs its own paint code into a device that keeps each run of text the painter
// lays out (each wrapped line, each elided text) with its font, where its glyphs' ink lies on
// the window and the clip it was drawn under, and the filled shapes and pictures around it.
// FindTextFaults then says which texts a person could not read whole: cut by their clip or the
// window's edge, shortened with an ellipsis, covered by something painted later, running into
// another text or into a button, or set off the line of the text beside it (a label and its
// value that drift apart).

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace testsupport {

struct RecordedText {
  QString text;
  QFont font;
  QRectF ink;          // the glyphs' ink, window coordinates
  QRectF line;         // the line it sits on (ascent to descent), window coordinates
  qreal baseline = 0;  // window coordinates
  QRectF clip;         // what the painter let through, window coordinates
  const QWidget* widget = nullptr;
  bool inScrollArea = false;  // drawn by a scrolled view, whose viewport cuts by design
  int order = 0;
};

struct RecordedShape {
  QRectF rect;  // window coordinates, clipped
  bool picture = false;
  // A picture's pixels and where they went: its transparent parts cover nothing.
  QImage image;
  QRectF target, source;
  const QWidget* widget = nullptr;
  int order = 0;
};

struct Recording {
  std::vector<RecordedText> texts;
  std::vector<RecordedShape> shapes;
  // The texts drawn, in order, one per line: for a failure's message.
  std::string Listing() const;
};

// Paints the shown widgets of `window` (itself and its visible descendants) as they would be on
// screen, with their current fonts and sizes.
Recording RecordText(QWidget& window);

// Rectangles a text must either lie inside or stay clear of: buttons, edit fields.
struct Solid {
  QRectF rect;
  std::string name;
};

// One line per fault, naming the text; `where` starts each line (window and language). `data`:
// texts that are not the program's own (a path, a file name), which may be shortened where
// they run out of room, as long as the ellipsis falls inside them.
std::vector<std::string> FindTextFaults(const Recording& recording, const std::vector<Solid>& solids,
                                        const std::string& where, const std::vector<QString>& data = {});

// Lines of one paragraph broken inside a word: two texts one widget drew one after the other,
// the second on the next line at the same left edge in the same font, whose joined form stands
// in one of `sources` (the texts the window may show) with no space between them. A break
// between two characters of a script written without spaces (Japanese) is a line break the
// language allows, unless the second line starts with a mark that closes (。、」...) or a
// small kana. Breaks inside `data` (paths, names) are left alone.
std::vector<std::string> FindBrokenWords(const Recording& recording, const std::vector<QString>& sources,
                                         const std::string& where, const std::vector<QString>& data = {});

}  // namespace testsupport
