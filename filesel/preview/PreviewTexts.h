#pragma once
// The preview's process-wide texts and fonts: the element PreviewWnd of the browser's skin file
// (FileSelCtrl.xml) with its TextResource texts. The preview pane reads and writes them; the
// right view, the lists, the preview dialog, the warning bar and the partition folders' labels
// use them. Texts are held as UTF-8; each has a byte limit (its buffer less the terminator), and
// a text in the file that does not fit is ignored so the held one stays.
//
// Qt-free, so that tests and the lists can use the texts without widgets.

#include <cstddef>
#include <string>

#include "filesel/model/FileState.h"
#include "uikit/core/ColorRef.h"

class TiXmlElement;
class TiXmlNode;

namespace FileSelCtrl {

struct PreviewText {
  const char* element;  // child element of TextResource
  size_t buffer;        // bytes, terminator included
  std::string value;
};

struct PreviewWndValues {
  std::string Font = "Arial";
  int FontNumber = 10;
  int CharSet = 1;
  int CharWeight = 400;
  std::string Button = "Preview";
  std::string ButtonFont = "Arial";
  int ButtonFontNumber = 10;
  int ButtonCharSet = 1;
  int ButtonCharWeight = 900;
  UiCtrl::ColorRef crCharNormal = UiCtrl::MakeColorRef(105, 105, 105);
  UiCtrl::ColorRef crIconBorder = UiCtrl::MakeColorRef(214, 229, 245);

  PreviewText TipOfLoading{"TipOfLoading", 60, "Loading, please wait..."};
  PreviewText Filename{"Filename", 20, "Filename"};
  PreviewText Size{"Size", 20, "Size"};
  PreviewText Dimension{"Dimension", 20, "Dimension"};
  PreviewText Creation{"Creation", 30, "Creation"};
  PreviewText Type{"Type", 20, "Type"};
  PreviewText Unknown{"Unknown", 20, "Unknown"};
  PreviewText NotSupport{"NotSupport", 80, "Warning! Not support the image format!"};
  PreviewText CanNotPreview{"CanNotPreview", 80, "Cannot preview this file."};
  PreviewText PreviewEncrypt{"PreviewEncrypt", 80, "Cannot preview encrypted file."};
  PreviewText FileTooLarge{"FileTooLarge", 120, "The file is too big to preview. (Max size: 100M)"};
  PreviewText NotSupportOffice{
      "NotSupportOffice", 140,
      "Failed to preview the file. The file is neither a valid Word nor Excel document."};
  PreviewText EmptyDir{"EmptyDir", 60, "This folder is empty!"};
  PreviewText FilePreview{"FilePreview", 40, "- File Preview"};
  PreviewText TextPreview{"TextPreview", 20, "Text"};
  PreviewText HexPreview{"HexPreview", 20, "Hex"};
  PreviewText ImgPreview{"ImgPreview", 20, "Image"};
  PreviewText ButRecovery{"ButRecovery", 20, "Recovery"};
  PreviewText ButClose{"ButClose", 20, "Close"};
  PreviewText LostPartition{"LostPartition", 50, "Losted Partition"};
  // The warning bar's text; read by the bar itself from the file (ReadUncompletedWarning).
  PreviewText UncompletedWarning{
      "UncompletedWarning", 260,
      "The scan is paused and not finished yet: this file may be incomplete. The scan goes on "
      "when the preview closes."};
  // The pane's line for a file whose own structure failed its checks.
  PreviewText State{"State", 20, "State"};
  PreviewText Damaged{"Damaged", 40, "Damaged"};
  // The line's value for a carved file whose own structure no check has confirmed.
  PreviewText NotChecked{"NotChecked", 40, "Not checked"};
  // The other states the scan knows of a file (FileState), as the list's State column and the
  // pane name them, and each cause (FileDoubt) in plain words under the pane's facts.
  PreviewText Uncertain{"Uncertain", 40, "Uncertain"};
  PreviewText Overwritten{"Overwritten", 40, "Overwritten"};
  PreviewText Incomplete{"Incomplete", 40, "Incomplete"};
  PreviewText UncertainCause{"UncertainCause", 260,
                             "Another file lies or lay in its clusters: what is recovered may hold that file's bytes."};
  PreviewText OverwrittenCause{"OverwrittenCause", 260,
                               "A file holds some of its clusters now: those parts of it are lost."};
  PreviewText DamagedCause{"DamagedCause", 260,
                           "Its own structure fails its checks: it comes back, but not whole."};
  PreviewText IncompleteCause{"IncompleteCause", 260,
                              "Only its beginning was found: it comes back, but not whole."};
  PreviewText ChecksumFailedCause{
      "ChecksumFailedCause", 260,
      "Its folder entry fails its own checksum: its name, size or place may be wrong; check what comes back."};
};

// The held values (GUI thread).
PreviewWndValues& PreviewTexts();

// A file state's word in the held texts, and the cause of a doubt; "" for a whole file.
const std::string& FileStateText(FileState state);
const std::string& FileDoubtCause(FileDoubt doubt);
// The cause a state's files share most (the State tab's tip of its group).
const std::string& FileStateCause(FileState state);

// Reads PreviewWnd under root; missing values and texts that do not fit stay as held. The
// partition folders' label follows LostPartition.
void ReadPreviewWnd(const TiXmlElement* root, PreviewWndValues& values);
// Appends PreviewWnd with every value and text to parent.
void WritePreviewWnd(TiXmlNode* parent, const PreviewWndValues& values);

// Whether text fits a buffer of that many bytes with its terminator.
bool FitsBuffer(const std::string& text, size_t buffer);

// The warning bar's text from a skin file: root, its PreviewWnd, that element's first child
// node, its UncompletedWarning; "" when any is missing. Cut to 259 bytes on a UTF-8 character
// boundary.
std::string ReadUncompletedWarning(const std::string& skinFilePath);
// text cut to at most maxBytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

}  // namespace FileSelCtrl
