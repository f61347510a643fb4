/*
 * Runs a file browser without its real windows and lets a test read, through a Qt list model, what
 * a shown folder contains. A test files an engine root with Partition, which returns its display
 * node; Show then asks the manager for a node's folder and blocks until the model reports its
 * listing filled, after which Names reads the rows. A small type source supplies fixed type names
 * and icons.
 */
#pragma once
// A browser over fake trees with a list model shown in Qt: the fixture of the view tests.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesel/views/FileListModel.h"
#include "tests/filesel/BrowserFixture.h"
#include "tests/support/Wait.h"

namespace browsertest {

// ".txt" and ".png" files have types, folders are "Folder".
class ViewTypes : public FileSelCtrl::IFileTypeInfo {
 public:
  bool Describe(const std::string& name, bool folder, FileSelCtrl::TypeNames& names, std::string& icon) override {
    std::string type;
    const bool known = DescribeOne(name, folder, type, icon);
    // An unrecognised name still overwrites the names, with the empty type.
    names.fill(type);
    return known;
  }
  bool DescribeOne(const std::string& name, bool folder, std::string& type, std::string& icon) {
    if (folder) {
      type = "Folder";
      icon = "folder";
      return true;
    }
    // The whole name is compared: "1.txt" gives Text, while "a.txt" returns false and leaves type
    // and icon untouched.
    if (name == "1.txt") type = "Text";
    else if (name == "1.png") type = "Picture";
    else return false;
    icon = "text-x-generic";
    return true;
  }
};

class ViewTest : public BrowserTest {
 protected:
  void SetUp() override {
    icons_.SetTypeInfo(&types_);
    BrowserTest::SetUp();
    root_ = engine_.Root("vol");
  }
  void TearDown() override {
    // The model outlives this call, so it lets go of its list before the base fixture tears down.
    model_.setList(nullptr);
    BrowserTest::TearDown();
  }
  static void Pump() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  FileSelCtrl::CBindingNode* Partition(CFileSystemNode* root) {
    M().AddFileSystemNode(root, nullptr, nullptr, true);
    Drain();
    for (const std::string& label : Path().ChildLabels(M().GetPathRoot())) {
      FileSelCtrl::CBindingNode* n = Path().Child(M().GetPathRoot(), label);
      if (n && n->GetFileNode() == root) return n;
    }
    return nullptr;
  }
  // Shows a folder through the folder worker and waits for the end of its listing.
  void Show(FileSelCtrl::CBindingNode* node) {
    bool filled = false;
    // Connected before the request, so that a listing which finishes at once is still noticed.
    auto c = QObject::connect(&model_, &FileSelCtrl::FileListModel::listFilled, [&](bool) { filled = true; });
    M().SetShownFolder(node);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      QCoreApplication::processEvents();
      return filled;
    }));
    QObject::disconnect(c);
    Pump();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < model_.rowCount(); ++i) out.push_back(model_.data(model_.index(i, 0)).toString().toStdString());
    return out;
  }

  ViewTypes types_;
  FileSelCtrl::FileListModel model_;
  CFileSystemNode* root_ = nullptr;
};

}  // namespace browsertest
