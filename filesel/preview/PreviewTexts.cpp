/*
 * Carries the preview's texts and settings between one process-wide set of values and the
 * PreviewWnd element of an XML file, and maps file states and doubts to those texts. Reading
 * changes just what the element supplies, so the built-in defaults or earlier values stay for the
 * rest, while writing puts out the whole set. Two order tables hand out pointers into the values,
 * so one loop reads the texts and another writes them. The lookups return references into the
 * shared values, so a later read shows through references already held. ReadUncompletedWarning
 * stands apart: it loads a file itself and leaves the held values alone.
 */
#include "filesel/preview/PreviewTexts.h"

#include <tinyxml.h>

#include <array>

#include "filesel/model/BindingNode.h"
#include "platform/IniFile.h"

namespace FileSelCtrl {

namespace {

// Reading order and writing order differ; both are the file's own.
std::array<PreviewText*, 32> ReadOrder(PreviewWndValues& v) {
  // The array's size must equal the number of entries: with fewer, the tail would be null
  // pointers, which the loop in ReadPreviewWnd dereferences.
  return {&v.TipOfLoading, &v.Filename,      &v.Size,           &v.Dimension,    &v.Creation,
          &v.Type,         &v.Unknown,       &v.NotSupport,     &v.CanNotPreview, &v.PreviewEncrypt,
          &v.FileTooLarge, &v.NotSupportOffice, &v.EmptyDir,    &v.FilePreview,  &v.TextPreview,
          &v.HexPreview,   &v.ImgPreview,    &v.ButRecovery,    &v.ButClose,     &v.LostPartition,
          &v.UncompletedWarning, &v.State,   &v.Damaged,       &v.NotChecked,
          &v.Uncertain,    &v.Overwritten,   &v.Incomplete,     &v.UncertainCause, &v.OverwrittenCause,
          &v.DamagedCause, &v.IncompleteCause, &v.ChecksumFailedCause};
}

// Names the same 32 texts as ReadOrder. A new text belongs in both tables, or it would be read and
// never written, or the reverse.
std::array<const PreviewText*, 32> WriteOrder(const PreviewWndValues& v) {
  return {&v.TipOfLoading,  &v.Filename,       &v.Size,         &v.Dimension,    &v.Creation,
          &v.Type,          &v.Unknown,        &v.FilePreview,  &v.TextPreview,  &v.HexPreview,
          &v.ImgPreview,    &v.ButRecovery,    &v.ButClose,     &v.LostPartition, &v.NotSupport,
          &v.CanNotPreview, &v.PreviewEncrypt, &v.FileTooLarge, &v.NotSupportOffice, &v.EmptyDir,
          &v.UncompletedWarning, &v.State,   &v.Damaged,       &v.NotChecked,
          &v.Uncertain,    &v.Overwritten,   &v.Incomplete,     &v.UncertainCause, &v.OverwrittenCause,
          &v.DamagedCause, &v.IncompleteCause, &v.ChecksumFailedCause};
}

// An absent attribute leaves out as it was, so the caller's value serves as the default.
void ReadInt(const TiXmlElement* e, const char* name, int& out) {
  if (const char* v = e->Attribute(name)) out = static_cast<int>(ParseLeadingInt64(v));
}

void ReadColour(const TiXmlElement* e, const char* name, UiCtrl::ColorRef& out) {
  if (const char* v = e->Attribute(name)) out = static_cast<UiCtrl::ColorRef>(ParseLeadingInt64(v));
}

void ReadString(const TiXmlElement* e, const char* name, std::string& out, size_t buffer) {
  if (const char* v = e->Attribute(name)) {
    if (FitsBuffer(v, buffer)) out = v;
  }
}

// Takes a null node, so that a document without a root element needs no check of its own before
// the lookup.
const TiXmlElement* ChildElement(const TiXmlNode* node, const char* name) {
  return node ? node->FirstChildElement(name) : nullptr;
}

}  // namespace

// Built with the defaults of PreviewWndValues on the first call, so the texts are usable before a
// skin file is read.
PreviewWndValues& PreviewTexts() {
  static PreviewWndValues values;
  return values;
}

// Counts bytes, not characters, and leaves room for the terminator: a buffer of 20 takes 19 bytes
// and refuses 20.
bool FitsBuffer(const std::string& text, size_t buffer) { return text.size() < buffer; }

const std::string& FileStateText(FileState state) {
  // Gives the return by reference something that outlives the call when there is no word to show.
  static const std::string none;
  const PreviewWndValues& v = PreviewTexts();
  switch (state) {
    case FileState::Overwritten: return v.Overwritten.value;
    case FileState::Uncertain: return v.Uncertain.value;
    case FileState::Damaged: return v.Damaged.value;
    case FileState::Incomplete: return v.Incomplete.value;
    case FileState::Whole: break;
  }
  return none;
}

const std::string& FileDoubtCause(FileDoubt doubt) {
  static const std::string none;
  const PreviewWndValues& v = PreviewTexts();
  switch (doubt) {
    case FileDoubt::Overwritten: return v.OverwrittenCause.value;
    case FileDoubt::SharedClusters: return v.UncertainCause.value;
    case FileDoubt::FailedChecksum: return v.ChecksumFailedCause.value;
    case FileDoubt::Damaged: return v.DamagedCause.value;
    // Both doubts mean that part of the file was not found, so they share one text.
    case FileDoubt::NotFoundInFull:
    case FileDoubt::Missing: return v.IncompleteCause.value;
    case FileDoubt::None: break;
  }
  return none;
}

// Picks one doubt to stand for the state and takes its text from FileDoubtCause. The checksum text
// is therefore not reachable from a state, just from its doubt.
const std::string& FileStateCause(FileState state) {
  switch (state) {
    case FileState::Overwritten: return FileDoubtCause(FileDoubt::Overwritten);
    case FileState::Uncertain: return FileDoubtCause(FileDoubt::SharedClusters);
    case FileState::Damaged: return FileDoubtCause(FileDoubt::Damaged);
    case FileState::Incomplete: return FileDoubtCause(FileDoubt::Missing);
    case FileState::Whole: break;
  }
  return FileDoubtCause(FileDoubt::None);
}

void ReadPreviewWnd(const TiXmlElement* root, PreviewWndValues& v) {
  const TiXmlElement* wnd = ChildElement(root, "PreviewWnd");
  // Leaves before SetLostPartitionText too, so the folder label also stays as it was.
  if (!wnd) return;
  ReadString(wnd, "Font", v.Font, 20);
  ReadInt(wnd, "FontNumber", v.FontNumber);
  ReadInt(wnd, "CharSet", v.CharSet);
  ReadInt(wnd, "CharWeight", v.CharWeight);
  ReadString(wnd, "Button", v.Button, 20);
  ReadString(wnd, "ButtonFont", v.ButtonFont, 20);
  ReadInt(wnd, "ButtonFontNumber", v.ButtonFontNumber);
  ReadInt(wnd, "ButtonCharSet", v.ButtonCharSet);
  ReadInt(wnd, "ButtonCharWeight", v.ButtonCharWeight);
  ReadColour(wnd, "crCharNormal", v.crCharNormal);
  ReadColour(wnd, "crIconBorder", v.crIconBorder);
  if (const TiXmlElement* texts = wnd->FirstChildElement("TextResource")) {
    for (PreviewText* t : ReadOrder(v)) {
      const TiXmlElement* e = texts->FirstChildElement(t->element);
      if (!e) continue;
      // GetText gives null for an element without text. That becomes an empty string, which fits,
      // so an empty element clears the held text while a missing one keeps it.
      const char* text = e->GetText();
      const std::string value = text ? text : "";
      if (FitsBuffer(value, t->buffer)) t->value = value;
    }
  }
  // Runs even when the file gave no LostPartition text; the label is then set from the held one.
  SetLostPartitionText(v.LostPartition.value);
}

// Appends without looking for a PreviewWnd already under parent; with two of them, ReadPreviewWnd
// would take the earlier.
void WritePreviewWnd(TiXmlNode* parent, const PreviewWndValues& v) {
  if (!parent) return;
  TiXmlElement wnd("PreviewWnd");
  wnd.SetAttribute("Font", v.Font);
  wnd.SetAttribute("FontNumber", v.FontNumber);
  wnd.SetAttribute("CharSet", v.CharSet);
  wnd.SetAttribute("CharWeight", v.CharWeight);
  wnd.SetAttribute("crCharNormal", static_cast<int>(v.crCharNormal));
  wnd.SetAttribute("crIconBorder", static_cast<int>(v.crIconBorder));
  wnd.SetAttribute("Button", v.Button);
  wnd.SetAttribute("ButtonFont", v.ButtonFont);
  wnd.SetAttribute("ButtonFontNumber", v.ButtonFontNumber);
  wnd.SetAttribute("ButtonCharSet", v.ButtonCharSet);
  wnd.SetAttribute("ButtonCharWeight", v.ButtonCharWeight);
  TiXmlElement texts("TextResource");
  for (const PreviewText* t : WriteOrder(v)) {
    TiXmlElement e(t->element);
    e.InsertEndChild(TiXmlText(t->value));
    // InsertEndChild stores a copy, so an element must be complete before it is inserted: texts is
    // filled before it goes into wnd, and wnd before it goes into parent.
    texts.InsertEndChild(e);
  }
  wnd.InsertEndChild(texts);
  parent->InsertEndChild(wnd);
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte cut off. For "a" followed by a two-byte character and a limit of
  // 2, it is that character's second byte, so end moves to 1 and "a" remains.
  size_t end = maxBytes;
  // Step back over continuation bytes to the lead byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string ReadUncompletedWarning(const std::string& skinFilePath) {
  TiXmlDocument doc;
  if (!doc.LoadFile(skinFilePath.c_str(), TIXML_ENCODING_UTF8)) return "";
  const TiXmlElement* wnd = ChildElement(doc.RootElement(), "PreviewWnd");
  if (!wnd) return "";
  // Takes the first child node whatever its name; if that is an XML comment, the lookup below
  // finds nothing and the answer is "".
  const TiXmlNode* first = wnd->FirstChild();
  const TiXmlElement* e = first ? first->FirstChildElement("UncompletedWarning") : nullptr;
  const char* text = e ? e->GetText() : nullptr;
  // A text over 259 bytes is shortened here, whereas ReadPreviewWnd refuses it and keeps the held
  // one. The result is a copy, since text points into doc, which ends with this function.
  return text ? CutUtf8(text, 259) : "";
}

}  // namespace FileSelCtrl
