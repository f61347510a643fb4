#pragma once
// The skinned message box: a picture, the message and one or two buttons (501 OK/Yes, 500
// Cancel/No) from the layout section "MessageBox".

#include <QImage>

#include <string>

#include "uikit/skin/HomeBaseDialog.h"

namespace UiCtrl {

class QorMessageBox : public HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kDefaultClientWidth = 400;
  static constexpr int kDefaultClientHeight = 180;

  explicit QorMessageBox(QWidget* parent);

  // Closes any open menu first; a null caption means the text of "caption".
  int SetMessage(const std::string& text, const char* caption, int style);
  // 501 sets the OK/Yes caption, 500 the Cancel/No caption of a Yes/No box.
  int SetButtonText(int id, const std::string& text);

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // Where the message is drawn (client coordinates): one line beside the icon's middle, else
  // from the top of the text box, as tall as the message needs.
  WinRect MessageRect() const;
  const std::string& caption() const { return caption_; }

 private:
  int MessageFlags() const;
  int MessageHeight() const;

  std::string message_;
  std::string caption_;
  int style_ = 0;
  QImage iconPicture_;
  std::string okText_;
  std::string cancelText_;
};

// Runs the skinned box modally on the GUI thread: 1 for OK/Yes, 2 for Cancel/No or a close.
// From another thread the call waits for the GUI thread to run it.
int ShowMessageBox(QWidget* owner, const std::string& text, const char* caption, int style,
                   const char* okText = nullptr);

}  // namespace UiCtrl
