/*
 * Finds the browser's language folder and moves its skin between an XML file and two places: a
 * values struct handed in by the caller, and the tree captions kept behind the free Get and Set
 * functions. The configuration object settles its folders and language id when built, and a change
 * of id is written straight back to the ini file. Loading parses the whole document before it
 * touches any value, then reads the picture and size settings, then the captions. Saving builds
 * the same element names from the current values and captions. The key tables are shared by both
 * directions, so an entry changed there changes what is read and what is written.
 */
#include "filesel/model/FileSelCtrlConfig.h"

#include <tinyxml.h>

#include "filesel/model/Captions.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace FileSelCtrl {

namespace {

// The position is the language id kept in the ini file, so reordering would give users with a
// stored id another language. The limit of 5 in FolderOf and SetLanguageId is the last index here
// and must grow with the table.
const char* const kLanguageFolders[] = {"Eng", "Jpn", "Ger", "Fra", "Spa", "Por(Br)"};

// An id outside the table gives an empty name: 2 gives "Ger", 6 and -1 give "".
std::string FolderOf(int id) { return id >= 0 && id <= 5 ? kLanguageFolders[id] : ""; }

// Unlike ReadText, a missing attribute overwrites the value with 0, so a default set by the caller
// survives only when the whole element is absent.
void ReadInt(const TiXmlElement* e, const char* name, int& out) {
  const char* v = e->Attribute(name);
  out = v ? static_cast<int>(ParseLeadingInt64(v)) : 0;
}

// A text present is taken only when it fits.
void ReadText(const TiXmlElement* e, const char* name, std::string& out, size_t maxBytes) {
  // The limit counts bytes, not characters. A text that is too long is not cut: the value from
  // before stays.
  const char* v = e->Attribute(name);
  if (!v) return;
  const std::string text(v);
  if (text.size() <= maxBytes) out = text;
}

// The caption goes to a setter instead of a field, and no length limit is applied here. Without
// the attribute the caption stays as it was.
void ReadCaption(const TiXmlElement* e, const char* name, void (*set)(const std::string&)) {
  if (const char* v = e->Attribute(name)) set(v);
}

// Attribute names in the file, not shown texts; the position is the month index from 0 that the
// caption functions take.
const char* const kMonthKeys[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// TypeTree's attributes in file order with their caption index.
const std::pair<const char*, int> kTypeKeys[] = {{"All", 0}, {"Ema", 5}, {"Gra", 1}, {"Aud", 2},
                                                 {"Vid", 4}, {"Doc", 3}, {"Oth", 6}};

}  // namespace

CFileSelCtrlConfig::CFileSelCtrlConfig(const std::string& resourceDir)
    : resourceDir_(resourceDir.empty() ? GetModuleDir() + "Resource/" : resourceDir) {
  // Must come before the ini path is joined: "/a/skin" becomes "/a/skin/", and the ini file then
  // lies inside that folder.
  if (resourceDir_.back() != '/') resourceDir_ += '/';
  // An installed program's resource folder is not the user's to write.
  languageFile_ = (resourceDir.empty() && !ProgramRunsInPlace() ? GetSettingsDir() : resourceDir_) + "Languange.ini";
  languageId_ = IniFile::ReadInt(languageFile_, "Language", "Id", 0);
  languageFolder_ = FolderOf(languageId_);
}

CFileSelCtrlConfig& CFileSelCtrlConfig::Instance() {
  static CFileSelCtrlConfig config;
  return config;
}

// Ends in a slash either way, so callers can append a file name. With id 2 it is the resource
// folder plus "Ger/"; without a language folder it is the resource folder itself.
std::string CFileSelCtrlConfig::GetLanguageDir() const {
  return languageFolder_.empty() ? resourceDir_ : resourceDir_ + languageFolder_ + "/";
}

// False means the id was already set and nothing was written; the facade reloads the windows'
// language only on true.
bool CFileSelCtrlConfig::SetLanguageId(int id) {
  if (id == languageId_) return false;
  languageId_ = id;
  IniFile::WriteInt(languageFile_, "Language", "Id", id);
  // For an id outside the table the folder in use stays, though the id has been remembered and
  // stored.
  if (id >= 0 && id <= 5) languageFolder_ = FolderOf(id);
  return true;
}

// Each group is independent: a missing element leaves all its values alone, so a skin may hold
// only the parts it changes. Within an element that is present, missing numbers become 0 and
// missing texts stay.
void ReadPublicResource(const TiXmlElement* root, PublicResourceValues& v) {
  if (!root) return;
  const TiXmlElement* pub = root->FirstChildElement("PublicResource");
  if (!pub) return;
  if (const TiXmlElement* e = pub->FirstChildElement("CheckState")) {
    ReadText(e, "FileName", v.CheckStateFile, kPublicTextBytes);
    ReadInt(e, "crMask", v.CheckStateMask);
    ReadInt(e, "ItemWidth", v.CheckStateWidth);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("ViewButton")) {
    ReadText(e, "IconView", v.IconViewFile, kPublicTextBytes);
    ReadText(e, "IconViewTip", v.IconViewTip, kPublicTextBytes);
    ReadText(e, "ReportView", v.ReportViewFile, kPublicTextBytes);
    ReadText(e, "ReportViewTip", v.ReportViewTip, kPublicTextBytes);
    ReadText(e, "SplitterView", v.SplitterViewFile, kPublicTextBytes);
    ReadText(e, "SplitterViewTip", v.SplitterViewTip, kPublicTextBytes);
    ReadInt(e, "ButtonWidth", v.ButtonWidth);
    ReadInt(e, "ButtonHeight", v.ButtonHeight);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("Arrow")) {
    ReadText(e, "FileName", v.ArrowFile, kPublicTextBytes);
    ReadInt(e, "crMask", v.ArrowMask);
    ReadInt(e, "ItemWidth", v.ArrowWidth);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("TreeTime")) {
    ReadText(e, "FileName", v.TreeTimeFile, kPublicTextBytes);
    ReadInt(e, "crMask", v.TreeTimeMask);
    ReadInt(e, "ItemWidth", v.TreeTimeWidth);
    ReadText(e, "FileName32", v.TreeTimeFile32, kPublicTextBytes);
    ReadInt(e, "ItemWidth32", v.TreeTimeWidth32);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("TreeType")) {
    ReadText(e, "FileName", v.TreeTypeFile, kPublicTextBytes);
    ReadInt(e, "crMask", v.TreeTypeMask);
    ReadInt(e, "ItemWidth", v.TreeTypeWidth);
    ReadText(e, "FileName32", v.TreeTypeFile32, kPublicTextBytes);
    ReadInt(e, "ItemWidth32", v.TreeTypeWidth32);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("SplitterBar")) {
    ReadInt(e, "Color", v.SplitterColor);
    ReadInt(e, "Width", v.SplitterWidth);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("CommandCtrl")) {
    ReadInt(e, "ColorTop", v.CommandColorTop);
    ReadInt(e, "ColorBottom", v.CommandColorBottom);
    ReadInt(e, "Width", v.CommandWidth);
  }
  if (const TiXmlElement* e = pub->FirstChildElement("ScrollBar")) {
    ReadInt(e, "SBSize", v.ScrollBarSize);
    ReadText(e, "Normal", v.ScrollNormal, kPublicTextBytes);
    ReadText(e, "Hover", v.ScrollHover, kPublicTextBytes);
    ReadText(e, "Click", v.ScrollClick, kPublicTextBytes);
  }
}

// InsertEndChild stores a copy of the element. Attributes must therefore be set before an element
// is inserted, and later changes to the local variable would not reach the document.
void WritePublicResource(TiXmlNode* parent, const PublicResourceValues& v) {
  TiXmlElement pub("PublicResource");
  TiXmlElement check("CheckState");
  check.SetAttribute("FileName", v.CheckStateFile);
  check.SetAttribute("crMask", v.CheckStateMask);
  check.SetAttribute("ItemWidth", v.CheckStateWidth);
  pub.InsertEndChild(check);
  TiXmlElement view("ViewButton");
  view.SetAttribute("IconView", v.IconViewFile);
  view.SetAttribute("ReportView", v.ReportViewFile);
  view.SetAttribute("SplitterView", v.SplitterViewFile);
  view.SetAttribute("ButtonWidth", v.ButtonWidth);
  view.SetAttribute("ButtonHeight", v.ButtonHeight);
  pub.InsertEndChild(view);
  TiXmlElement arrow("Arrow");
  arrow.SetAttribute("FileName", v.ArrowFile);
  arrow.SetAttribute("crMask", v.ArrowMask);
  arrow.SetAttribute("ItemWidth", v.ArrowWidth);
  pub.InsertEndChild(arrow);
  TiXmlElement time("TreeTime");
  time.SetAttribute("FileName", v.TreeTimeFile);
  time.SetAttribute("crMask", v.TreeTimeMask);
  time.SetAttribute("ItemWidth", v.TreeTimeWidth);
  time.SetAttribute("FileName32", v.TreeTimeFile32);
  time.SetAttribute("ItemWidth32", v.TreeTimeWidth32);
  pub.InsertEndChild(time);
  TiXmlElement type("TreeType");
  type.SetAttribute("FileName", v.TreeTypeFile);
  type.SetAttribute("crMask", v.TreeTypeMask);
  type.SetAttribute("ItemWidth", v.TreeTypeWidth);
  type.SetAttribute("FileName32", v.TreeTypeFile32);
  type.SetAttribute("ItemWidth32", v.TreeTypeWidth32);
  pub.InsertEndChild(type);
  TiXmlElement splitter("SplitterBar");
  splitter.SetAttribute("Color", v.SplitterColor);
  splitter.SetAttribute("Width", v.SplitterWidth);
  pub.InsertEndChild(splitter);
  TiXmlElement command("CommandCtrl");
  command.SetAttribute("ColorTop", v.CommandColorTop);
  command.SetAttribute("ColorBottom", v.CommandColorBottom);
  command.SetAttribute("Width", v.CommandWidth);
  pub.InsertEndChild(command);
  TiXmlElement scroll("ScrollBar");
  scroll.SetAttribute("SBSize", v.ScrollBarSize);
  scroll.SetAttribute("Normal", v.ScrollNormal);
  scroll.SetAttribute("Hover", v.ScrollHover);
  scroll.SetAttribute("Click", v.ScrollClick);
  pub.InsertEndChild(scroll);
  // Comes last, since the copy takes only the children added so far.
  parent->InsertEndChild(pub);
}

// Results go to the shared captions, not to a values struct. The facade's windows must have read
// the skin before the tree roots take their captions.
void ReadTreeCaptions(const TiXmlElement* root) {
  if (!root) return;
  if (const TiXmlElement* e = root->FirstChildElement("TimeTree")) {
    ReadCaption(e, "ModifyDate", SetModifiedDateCaption);
    for (int m = 0; m < 12; ++m)
      if (const char* v = e->Attribute(kMonthKeys[m])) SetMonthCaption(m, v);
    ReadCaption(e, "OtherTime", SetOtherTimeCaption);
  }
  if (const TiXmlElement* e = root->FirstChildElement("TypeTree")) {
    // The caption index comes from the pair, not from the position: "Ema" is second in the table
    // but sets caption 5.
    for (const auto& [key, index] : kTypeKeys)
      if (const char* v = e->Attribute(key)) SetTypeCaption(index, v);
  }
}

// Writes the captions in force at this moment, whether or not they came from a skin file.
void WriteTreeCaptions(TiXmlNode* parent) {
  TiXmlElement time("TimeTree");
  time.SetAttribute("ModifyDate", GetModifiedDateCaption());
  for (int m = 0; m < 12; ++m) time.SetAttribute(kMonthKeys[m], GetMonthCaption(m));
  time.SetAttribute("OtherTime", GetOtherTimeCaption());
  parent->InsertEndChild(time);
  TiXmlElement type("TypeTree");
  for (const auto& [key, index] : kTypeKeys) type.SetAttribute(key, GetTypeCaption(index));
  parent->InsertEndChild(type);
}

bool LoadSkinData(const std::string& path, PublicResourceValues& values) {
  TiXmlDocument doc;
  // The text is read as UTF-8 whatever encoding the file declares. On a failure here or a missing
  // root, values and captions are still untouched.
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) return false;
  const TiXmlElement* root = doc.RootElement();
  if (!root) return false;
  ReadPublicResource(root, values);
  ReadTreeCaptions(root);
  // True means the file parsed, not that any section was found; the root's name is not checked.
  return true;
}

bool SaveSkinData(const std::string& path, const PublicResourceValues& values) {
  TiXmlDocument doc;
  TiXmlElement root("FileSelCtrl");
  WritePublicResource(&root, values);
  WriteTreeCaptions(&root);
  // The root is copied too, so both writers have to run before this.
  doc.InsertEndChild(root);
  return doc.SaveFile(path.c_str());
}

}  // namespace FileSelCtrl
