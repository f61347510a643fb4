/*
 * Moves the right pane's look between the skin's XML and a RightViewSkin. Reading overlays the XML
 * on the values the struct already holds, so the caller's defaults survive where an element is
 * absent. Writing builds the elements under the same names, which must stay in step with the
 * reader's. Column formats are neither read nor written, and the loading tip is only read.
 */
#include "filesel/model/RightViewSkin.h"

#include <tinyxml.h>

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace FileSelCtrl {

namespace {

// Unlike ReadText, a missing attribute stores 0 instead of keeping the old value: a HeaderCtrl
// without CharSet turns the default 1 into 0.
template <class T>
void ReadInt(const TiXmlElement* e, const char* name, T& out) {
  const char* v = e->Attribute(name);
  out = static_cast<T>(v ? ParseLeadingInt64(v) : 0);
}

// A text over the limit is ignored whole, not cut, and the old one stays; an attribute that is
// present but empty does replace it.
void ReadText(const TiXmlElement* e, const char* name, std::string& out) {
  const char* v = e->Attribute(name);
  if (v && std::string(v).size() <= kSkinTextBytes) out = v;
}

// Goes through int32_t, so a colour with the top bit set is written negative: 0xFFFFFFFF becomes
// "-1", which ReadInt's cast to uint32_t turns back into 0xFFFFFFFF.
template <class T>
void WriteInt(TiXmlElement* e, const char* name, T value) {
  e->SetAttribute(name, std::to_string(static_cast<int64_t>(static_cast<int32_t>(value))));
}

}  // namespace

// Stops at the first zero width rather than skipping it: widths 140, 150, 0, 80 give two columns.
std::vector<FileListColumn> RightViewSkin::ActiveColumns() const {
  std::vector<FileListColumn> out;
  for (const FileListColumn& c : columns) {
    if (c.width == 0) break;
    out.push_back(c);
  }
  return out;
}

void ReadRightViewSkin(const TiXmlElement* root, RightViewSkin& s) {
  if (!root) return;
  // Read before the FileListCtrl check below, so a skin without a list still sets the button
  // position and the tip.
  if (const TiXmlElement* cmd = root->FirstChildElement("RightCommand")) ReadInt(cmd, "ButtonPos", s.buttonPos);
  if (const TiXmlElement* preview = root->FirstChildElement("PreviewWnd"))
    if (const TiXmlElement* first = preview->FirstChildElement())
      if (const TiXmlElement* tip = first->FirstChildElement("TipOfLoading"))
        if (const char* text = tip->GetText()) s.tipOfLoading = std::string(TruncateUtf8(text, 259));
  const TiXmlElement* list = root->FirstChildElement("FileListCtrl");
  if (!list) return;
  // The width tested is the one held before this column is read, so a skin can neither revive a
  // column already at 0 nor add one beyond the table. A missing ColumnN keeps its values and the
  // loop goes on to the next.
  for (size_t i = 0; i < s.columns.size() && s.columns[i].width != 0; ++i) {
    const std::string name = "Column" + std::to_string(i + 1);
    const TiXmlElement* c = list->FirstChildElement(name.c_str());
    if (!c) continue;
    ReadText(c, "Name", s.columns[i].heading);
    // A column without a width ends the table there.
    ReadInt(c, "Width", s.columns[i].width);
  }
  if (const TiXmlElement* h = list->FirstChildElement("HeaderCtrl")) {
    ReadText(h, "Font", s.headerFont);
    ReadInt(h, "FontNumber", s.headerFontNumber);
    ReadInt(h, "CharSet", s.headerCharSet);
    ReadInt(h, "CharWeight", s.headerCharWeight);
    ReadInt(h, "CharColor", s.headerCharColor);
    ReadInt(h, "crNormal", s.headerNormal);
    ReadInt(h, "crHover", s.headerHover);
    ReadInt(h, "crItemBorder", s.headerItemBorder);
    ReadInt(h, "crClickBorder", s.headerClickBorder);
  }
  if (const TiXmlElement* v = list->FirstChildElement("IconView")) {
    ReadText(v, "SelectAll", s.selectAll);
    ReadInt(v, "Height", s.iconStripHeight);
    ReadInt(v, "crBG1", s.iconBg1);
    ReadInt(v, "crBG2", s.iconBg2);
    ReadInt(v, "crBorder", s.iconBorder);
  }
  if (const TiXmlElement* t = list->FirstChildElement("Tag")) {
    // Attribute names in stateTexts order, not the texts shown: "Low" fills index 1, whose default
    // is "Poor". The writer's array must keep the same order.
    const char* keys[4] = {"Bad", "Low", "Half", "High"};
    for (int i = 0; i < 4; ++i) ReadText(t, keys[i], s.stateTexts[i]);
  }
  ReadText(list, "Font", s.listFont);
  ReadInt(list, "FontNumber", s.listFontNumber);
  ReadInt(list, "CharSet", s.listCharSet);
  ReadInt(list, "CharWeight", s.listCharWeight);
  ReadInt(list, "CharColor", s.listCharColor);
  ReadInt(list, "crBackground1", s.background1);
  ReadInt(list, "crBackground2", s.background2);
  ReadInt(list, "crSelected", s.selected);
}

void WriteRightViewSkin(TiXmlNode* parent, const RightViewSkin& s) {
  if (!parent) return;
  TiXmlElement list("FileListCtrl");
  const auto active = s.ActiveColumns();
  // Columns from the first zero width on are left out; the rest are numbered from 1, as the reader
  // looks them up.
  for (size_t i = 0; i < active.size(); ++i) {
    TiXmlElement c(("Column" + std::to_string(i + 1)).c_str());
    c.SetAttribute("Name", active[i].heading);
    WriteInt(&c, "Width", active[i].width);
    list.InsertEndChild(c);
  }
  TiXmlElement h("HeaderCtrl");
  h.SetAttribute("Font", s.headerFont);
  WriteInt(&h, "FontNumber", s.headerFontNumber);
  WriteInt(&h, "CharSet", s.headerCharSet);
  WriteInt(&h, "CharWeight", s.headerCharWeight);
  WriteInt(&h, "CharColor", s.headerCharColor);
  WriteInt(&h, "crNormal", s.headerNormal);
  WriteInt(&h, "crHover", s.headerHover);
  WriteInt(&h, "crItemBorder", s.headerItemBorder);
  WriteInt(&h, "crClickBorder", s.headerClickBorder);
  // InsertEndChild stores a copy, so an element must have all its attributes and children before
  // it is inserted; a later change to the local would not reach the tree.
  list.InsertEndChild(h);
  TiXmlElement v("IconView");
  v.SetAttribute("SelectAll", s.selectAll);
  WriteInt(&v, "Height", s.iconStripHeight);
  WriteInt(&v, "crBG1", s.iconBg1);
  WriteInt(&v, "crBG2", s.iconBg2);
  WriteInt(&v, "crBorder", s.iconBorder);
  list.InsertEndChild(v);
  TiXmlElement t("Tag");
  const char* keys[4] = {"Bad", "Low", "Half", "High"};
  for (int i = 0; i < 4; ++i) t.SetAttribute(keys[i], s.stateTexts[i]);
  list.InsertEndChild(t);
  // The list's own attributes may follow its children, since the list itself is copied into the
  // parent only after them.
  list.SetAttribute("Font", s.listFont);
  WriteInt(&list, "FontNumber", s.listFontNumber);
  WriteInt(&list, "CharSet", s.listCharSet);
  WriteInt(&list, "CharWeight", s.listCharWeight);
  WriteInt(&list, "CharColor", s.listCharColor);
  WriteInt(&list, "crBackground1", s.background1);
  WriteInt(&list, "crBackground2", s.background2);
  WriteInt(&list, "crSelected", s.selected);
  parent->InsertEndChild(list);
  TiXmlElement cmd("RightCommand");
  WriteInt(&cmd, "ButtonPos", s.buttonPos);
  parent->InsertEndChild(cmd);
}

}  // namespace FileSelCtrl
