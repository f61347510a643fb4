#pragma once
// The browser's own configuration: its resource folder (<program folder>/Resource/), the UI
// language kept in Languange.ini, and the data half of the skin file FileSelCtrl.xml: the
// shared PublicResource values and the captions of the type and date trees. Texts are held and
// written as UTF-8, so a saved skin keeps every script.

#include <string>

class TiXmlElement;
class TiXmlNode;

namespace FileSelCtrl {

class CFileSelCtrlConfig {
 public:
  // Reads Languange.ini in the resource folder ("" = <program folder>/Resource/; an installed
  // program keeps it in the settings folder).
  explicit CFileSelCtrlConfig(const std::string& resourceDir = "");
  static CFileSelCtrlConfig& Instance();

  // With a trailing "/".
  const std::string& GetResourceDir() const { return resourceDir_; }
  // Resource folder + language folder ("Eng", "Jpn", ...), with a trailing "/"; the resource
  // folder itself for an id outside 0-5.
  std::string GetLanguageDir() const;
  std::string GetSkinFilePath() const { return GetLanguageDir() + "FileSelCtrl.xml"; }
  int GetLanguageId() const { return languageId_; }
  // False when the id is the present one (nothing written); else stores and writes it.
  bool SetLanguageId(int id);

 private:
  std::string resourceDir_;
  std::string languageFile_;
  std::string languageFolder_;
  int languageId_ = 0;
};

struct PublicResourceValues {
  std::string CheckStateFile = "CheckState.bmp";
  int CheckStateMask = 16711935;
  int CheckStateWidth = 16;
  std::string IconViewFile = "view_row.bmp";
  std::string IconViewTip = "Large icons";
  std::string ReportViewFile = "view_list.bmp";
  std::string ReportViewTip = "Details";
  std::string SplitterViewFile = "view_preview.bmp";
  std::string SplitterViewTip = "Preview pane";
  int ButtonWidth = 27;
  int ButtonHeight = 20;
  std::string ArrowFile = "Arrange.bmp";
  int ArrowMask = 16711935;
  int ArrowWidth = 12;
  std::string TreeTimeFile = "icon_time.bmp";
  int TreeTimeMask = 16711935;
  int TreeTimeWidth = 16;
  std::string TreeTimeFile32 = "icon_time_32.bmp";
  int TreeTimeWidth32 = 32;
  std::string TreeTypeFile = "icon_type.bmp";
  int TreeTypeMask = 16711935;
  int TreeTypeWidth = 16;
  std::string TreeTypeFile32 = "icon_type_32.bmp";
  int TreeTypeWidth32 = 32;
  int SplitterColor = 13882323;
  int SplitterWidth = 1;
  int CommandColorTop = 16775153;
  int CommandColorBottom = 14932426;
  int CommandWidth = 32;
  int ScrollBarSize = 9;
  std::string ScrollNormal = "slider_normal.bmp";
  std::string ScrollHover = "slider_hover.bmp";
  std::string ScrollClick = "slider_press.bmp";
};

// Longest file name or tip of PublicResource, in bytes.
inline constexpr size_t kPublicTextBytes = 29;

// Reads PublicResource under the root into values (kept where the element or a text is missing
// or too long; a present element's missing integer reads 0).
void ReadPublicResource(const TiXmlElement* root, PublicResourceValues& values);
// Appends PublicResource (without the tips) to the parent.
void WritePublicResource(TiXmlNode* parent, const PublicResourceValues& values);
// TimeTree and TypeTree: the caption tables.
void ReadTreeCaptions(const TiXmlElement* root);
void WriteTreeCaptions(TiXmlNode* parent);

// The whole data half of the skin file: read (a missing or broken file keeps the defaults) and
// write (root "FileSelCtrl", no declaration). Load answers whether the file was read.
bool LoadSkinData(const std::string& path, PublicResourceValues& values);
bool SaveSkinData(const std::string& path, const PublicResourceValues& values);

}  // namespace FileSelCtrl
