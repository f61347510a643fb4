/*
 * Builds the skin folder that the preview's widget tests share and writes their input files into
 * it. A gtest environment creates the skin before the first test and drops it after the last.
 * Skin() dereferences that environment's pointer, and the file makers go through Skin(), so they
 * work only between SetUp and TearDown. Writing a name again replaces the earlier file.
 */
#include "tests/filesel/preview/PreviewWidgetSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "tests/support/Files.h"

namespace previewtest {

namespace {

class PreviewSkinEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    skin = std::make_unique<testsupport::TestSkin>();
    // mkdir makes one level at a time, so the parent folder comes first.
    mkdir(skin->file("Resource").c_str(), 0755);
    mkdir(skin->file("Resource/Eng").c_str(), 0755);
    testsupport::WriteFileText(
        skin->file("Resource/Eng/FileSelCtrl.xml"),
        std::string("<FileSelCtrl><PreviewWnd><TextResource><UncompletedWarning>") + kWarningText +
            "</UncompletedWarning></TextResource></PreviewWnd></FileSelCtrl>");
    // The German Recovery button is wider than the others.
    skin->WriteFlat(385, 103, 28);
  }
  void TearDown() override { skin.reset(); }
  std::unique_ptr<testsupport::TestSkin> skin;
};

// Registered during static initialisation, ahead of the test run. gtest owns and deletes the
// object, so this pointer must not.
PreviewSkinEnvironment* const environment =
    static_cast<PreviewSkinEnvironment*>(::testing::AddGlobalTestEnvironment(new PreviewSkinEnvironment));

}  // namespace

testsupport::TestSkin& Skin() { return *environment->skin; }

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = Skin().file(name);
  testsupport::WriteFileBytes(path, bytes);
  return path;
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = Skin().file(name);
  testsupport::WriteFileText(path, text);
  return path;
}

// The content is PNG whatever the name's extension, which lets a test give a picture a .txt name.
std::string WritePicture(const std::string& name, int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  const std::string path = Skin().file(name);
  image.save(QString::fromStdString(path), "PNG");
  return path;
}

}  // namespace previewtest
