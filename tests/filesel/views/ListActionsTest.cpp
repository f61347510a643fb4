// What both list views do with a row: double click and Enter take it down the preview road,
// the context menu recovers the selected file between a pause and a resume of the scan.

#include <QContextMenuEvent>
#include <QTest>

#include <stdexcept>

#include "filesel/views/DetailsView.h"
#include "filesel/views/IconView.h"
#include "filesel/views/ListActions.h"
#include "tests/filesel/views/ViewTestKit.h"
#include "tests/support/ScriptedPrompts.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Records the host's recoveries and the scan's pauses in one sequence.
class RecoveringHost : public RecordingHost {
 public:
  // The address is compared as a number, so the sequence holds "recover 1" for the expected file
  // and "recover 0" for another node. The entry is written before the throw, so a failing recovery
  // still shows in its place.
  void RecoverFile(CFileNode* node) override {
    calls.push_back("recover " + std::to_string(reinterpret_cast<uintptr_t>(node) == expected));
    if (fail) throw std::runtime_error("disk full");
  }
  std::vector<std::string> calls;
  uintptr_t expected = 0;
  bool fail = false;
};

class ListActionsTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    engine_.Folder(root_, "sub");
    file_ = engine_.File(root_, "a.txt");
    host_.expected = reinterpret_cast<uintptr_t>(file_);
    part_ = Partition(root_);
    model_.setList(&M().FolderList());
    view_.setListModel(&model_);
    view_.resize(700, 300);
    view_.show();
    Show(part_);
    // The tests below address rows by number, so this order is a precondition: row 0 is the folder
    // and row 1 is the file.
    ASSERT_EQ(Names(), (std::vector<std::string>{"sub", "a.txt"}));
    ListActions::Hooks hooks;
    hooks.preview = [this](FileList_Item* row) { previewed_.push_back(row->Name); };
    hooks.sink = [this]() -> IFileSelCtrlSink* { return &host_; };
    hooks.pauseScan = [this](bool pause) {
      host_.calls.push_back(pause ? "pause" : "resume");
      return 0;
    };
    actions_ = new ListActions(&view_, &model_, hooks);
    before_ = UiCtrl::GetPrompts();
    UiCtrl::SetPrompts(&prompts_);
  }
  void TearDown() override {
    // The global pointer goes back before the fixture's members are destroyed; otherwise it would
    // point at a dead prompts_.
    UiCtrl::SetPrompts(before_);
    ViewTest::TearDown();
  }
  void Browsing(bool on) {
    model_.EnableCheck(on);
    Pump();
  }
  // Gives viewport coordinates: the row sets y and the caller's x picks the column, so x 32 hits
  // the check column and x 100 lies beyond it.
  QPoint RowAt(int row, int x) { return QPoint(x, view_.visualRect(model_.index(row, 0)).center().y()); }
  void DoubleClick(int row, int x) {
    view_.selectRow(row);
    QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, RowAt(row, x));
  }
  // A negative row clears the selection but still sends the event to row 0's place, so a menu that
  // stays away is due to the missing selection and not to a click on empty space. sendEvent
  // returns after the handlers have run, so a scripted menu answer must be set before this call.
  void ContextMenu(int row) {
    if (row >= 0) view_.selectRow(row);
    else view_.clearSelection();
    QContextMenuEvent e(QContextMenuEvent::Mouse, RowAt(std::max(row, 0), 100), view_.viewport()->mapToGlobal(RowAt(0, 100)));
    QCoreApplication::sendEvent(view_.viewport(), &e);
  }

  FileDetailsView view_;
  CFileNode* file_ = nullptr;
  CBindingNode* part_ = nullptr;
  RecoveringHost host_;
  ListActions* actions_ = nullptr;
  std::vector<std::string> previewed_;
  testsupport::ScriptedPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
};

TEST_F(ListActionsTest, DoubleClickAndEnterPreviewOnlyWhereTheyShould) {
  const struct Case {
    const char* what;
    bool browsing;
    int row;  // 0 the folder, 1 the file, -1 nothing selected
    int x;    // -1: Enter
    bool previews;
  } cases[] = {
      {"file, off the check column", true, 1, 100, true},
      {"file, on the check column", true, 1, 32, false},
      {"folder while browsing opens it", true, 0, 100, true},
      {"file during a scan", false, 1, 100, true},
      {"folder during a scan", false, 0, 100, false},
      {"Enter while browsing", true, 1, -1, true},
      {"Enter during a scan", false, 1, -1, false},
      {"Enter with nothing selected", true, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    previewed_.clear();
    // Set anew for each case, because the mode would otherwise carry over from the case before.
    Browsing(c.browsing);
    if (c.x >= 0) {
      DoubleClick(c.row, c.x);
    } else {
      if (c.row >= 0) view_.selectRow(c.row);
      else view_.clearSelection();
      QTest::keyClick(&view_, Qt::Key_Return);
    }
    // The whole vector is compared, so one gesture that previewed the row twice would fail too.
    if (c.previews)
      EXPECT_EQ(previewed_, std::vector<std::string>{c.row == 0 ? "sub" : "a.txt"});
    else
      EXPECT_TRUE(previewed_.empty()) << previewed_.size();
  }
}

TEST_F(ListActionsTest, TheMenuShowsOnlyForASelectedFile) {
  Browsing(true);
  ContextMenu(0);  // a folder
  ContextMenu(-1);
  EXPECT_TRUE(prompts_.calls().empty());

  // The id is the command the scripted menu answers with, so the one event below both shows the
  // menu and runs Preview on the row.
  prompts_.ExpectPopupMenu(ListActions::ID_FILESEL_PREVIEW);
  ContextMenu(1);
  const auto menu = prompts_.lastMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, 1023);
  EXPECT_EQ(menu[0].text, "Recovery");
  EXPECT_EQ(menu[1].id, 1024);
  EXPECT_EQ(menu[1].text, "Preview");
  EXPECT_EQ(previewed_, std::vector<std::string>{"a.txt"});
  // The pause hook and the host write to the same sequence, so its being empty shows that the
  // Preview command neither paused the scan nor recovered through the host.
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(ListActionsTest, RecoveryRunsBetweenPauseAndResumeAlsoWhenItThrows) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "throws" : "returns");
    host_.calls.clear();
    host_.fail = fail;
    prompts_.ExpectPopupMenu(ListActions::ID_FILESEL_RECOVERY);
    // Nothing here catches the host's exception, so it has to end inside the list's own handling,
    // with "resume" still recorded after it.
    ContextMenu(1);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"pause", "recover 1", "resume"}));
  }
  // A folder row is never recovered from here, whatever asks.
  host_.calls.clear();
  view_.selectRow(0);
  // The command is run directly because the menu does not show for a folder; the check on the
  // row's kind must therefore also hold in RunCommand itself.
  actions_->RunCommand(ListActions::ID_FILESEL_RECOVERY);
  EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
}  // namespace browsertest
