#pragma once
// A node manager over a temporary resource folder (the kit's FileType.xml), a fixed "today"
// (2026-12-14), the fake GUI dispatcher and a mirror for each tree.

#include <gtest/gtest.h>

#include <memory>

#include "filesel/model/VirtualNode.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/TempDir.h"

namespace browsertest {

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileTypeXml(resource_.path(), extraDocument_, extraGraphics_);
    Build();
  }
  void TearDown() override {
    sinks_.clear();
    manager_.reset();
  }
  void Build() {
    sinks_.clear();
    manager_.reset();
    FileSelCtrl::CFileVirtualNodeManager::Options o;
    o.resourceDir = resource_.dirWithSlash();
    o.now = &now_;
    o.icons = &icons_;
    manager_ = std::make_unique<FileSelCtrl::CFileVirtualNodeManager>(o);
    manager_->CreateRoots();
    for (int k = 0; k < 3; ++k) {
      sinks_.push_back(std::make_unique<MirrorSink>(k, manager_->GetRoot(static_cast<FileSelCtrl::FileTreeKind>(k))));
      manager_->SetTreeCtrl(sinks_.back().get(), static_cast<FileSelCtrl::FileTreeKind>(k));
    }
    manager_->SetActiveTree(sinks_[FileSelCtrl::TREE_KIND_PATH].get());
  }
  FileSelCtrl::CFileVirtualNodeManager& M() { return *manager_; }
  MirrorSink& Path() { return *sinks_[FileSelCtrl::TREE_KIND_PATH]; }
  MirrorSink& Type() { return *sinks_[FileSelCtrl::TREE_KIND_TYPE]; }
  MirrorSink& Date() { return *sinks_[FileSelCtrl::TREE_KIND_DATE]; }
  void Drain() { gui_.RunPending(); }
  // The type tree's node for a category (1-6) or extension.
  FileSelCtrl::CFileTypeNode* Category(int index) {
    return static_cast<FileSelCtrl::CFileTypeNode*>((*M().GetTypeRoot()->GetChildren())[static_cast<size_t>(index - 1)]);
  }

  std::string extraDocument_;
  std::string extraGraphics_;
  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  testsupport::TempDir resource_;
  testsupport::FakeMountTable mounts_;  // nothing mounted: chosen folders stay as they are
  testsupport::FakeGuiDispatcher gui_;
  FileSelCtrl::CFileSelIconManager icons_;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::vector<std::unique_ptr<MirrorSink>> sinks_;
  EngineTree engine_;
};

}  // namespace browsertest
