// The tree controls as the user meets them: check clicks while scanning and after, selection
// and the shown folder, the timers' end-of-scan work, and the check images on screen.

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QScrollBar>

#include "filesel/model/FileListData.h"
#include "tests/filesel/views/TreeTestKit.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/ui/support/MouseSend.h"

namespace treetest {
namespace {

using browsertest::FileTimeOf;

// Drives the path, type and date trees with mouse presses and direct timer calls, and compares
// what they show with the manager's nodes. This fixture files a small partition and opens every
// tree, so that rows have a place to click. Files start in the engine, reach the manager by a walk
// or by adding nodes, and from there appear in the trees. Check states therefore exist in the
// engine, in the manager and in each tree's model, and the tests follow a change through them.
// Later tests start from an empty manager and cover removal, timers, painted check images and
// tooltips.
class TreeClicks : public TreeViews {
 protected:
  // vol/gone/sub/{a,b}.txt, vol/gone/c.txt, vol/keep/d.txt, walked.
  void SetUp() override {
    TreeViews::SetUp();
    vol_ = engine_.Root("vol");
    gone_ = engine_.Folder(vol_, "gone");
    sub_ = engine_.Folder(gone_, "sub");
    engine_.File(sub_, "a.txt", FileTimeOf(2026, 3, 2));
    engine_.File(sub_, "b.txt", FileTimeOf(2026, 3, 4));
    engine_.File(gone_, "c.txt", FileTimeOf(2025, 1, 1));
    keep_ = engine_.Folder(vol_, "keep");
    engine_.File(keep_, "d.txt", FileTimeOf(2025, 1, 1));
    // The walk has to come before the expanding, since expandAll opens just the rows that exist by
    // then. A row under a closed parent has an empty visualRect, and the click points below would
    // miss it.
    Walk(vol_);
    for (int k = 0; k < 3; ++k) Tree(k).expandAll();
  }
  CBindingNode* PathNode(CFileNode* engineNode) { return BoundNode(M(), engineNode); }
  // Reads the manager's own state under its lock. Model()->CheckOf() gives what the tree shows, so
  // comparing the two tells whether a change has reached the screen.
  int ModelCheck(CBindingNode* n) {
    std::lock_guard<NodeManagerMutex> lock(M().GetLock());
    return n->GetCheckState();
  }
  QPoint CheckPoint(CFileTreeCtrl& tree, const QModelIndex& i) {
    return CFileTreeCheckDelegate::CheckRect(tree.visualRect(i)).center();
  }
  // Lands 20 pixels right of the check band, so the press counts as one on the name and not on the
  // check image.
  QPoint TextPoint(CFileTreeCtrl& tree, const QModelIndex& i) {
    const QRect r = tree.visualRect(i);
    return QPoint(r.left() + CFileTreeCheckDelegate::CheckBand() + 20, r.center().y());
  }
  // The events go to the viewport, because that is the widget whose coordinates visualRect uses.
  void PressAt(CFileTreeCtrl& tree, QPoint p) { testsupport::Press(tree.viewport(), p); testsupport::Release(tree.viewport(), p); }

  CFileSystemNode* vol_ = nullptr;
  CFileNode* gone_ = nullptr;
  CFileNode* sub_ = nullptr;
  CFileNode* keep_ = nullptr;
};

// What a click should give: unchecked becomes checked, while checked and partly checked both
// become unchecked.
int Toggled(int state) { return state == FILE_CHECK_UNCHECKED ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED; }

TEST_F(TreeClicks, WhileScanningACheckClickOnlySelectsAfterwardsItTogglesAndDoesNotSelect) {
  CBindingNode* gone = PathNode(gone_);
  CBindingNode* keep = PathNode(keep_);
  ASSERT_NE(gone, nullptr);
  const int goneBefore = ModelCheck(gone);
  // Browse mode off stands for a running scan. The click on the check image then selects the
  // folder and shows it, but leaves its check alone.
  for (auto& t : trees_) t->SetBrowseMode(false);
  PressAt(Path(), CheckPoint(Path(), IndexOf(gone)));
  EXPECT_EQ(Path().currentIndex(), IndexOf(gone));
  EXPECT_EQ(ModelCheck(gone), goneBefore);
  EXPECT_EQ(M().GetShownFolder(), gone);

  // Clearing the stale flags here makes sure that the flags tested further down were raised by the
  // check clicks.
  for (auto& t : trees_) {
    t->SetBrowseMode(true);
    t->SetStale(false);
  }
  const int keepBefore = ModelCheck(keep);
  PressAt(Path(), CheckPoint(Path(), IndexOf(keep)));
  EXPECT_EQ(ModelCheck(keep), Toggled(keepBefore));
  EXPECT_EQ(Path().Model()->CheckOf(IndexOf(keep)), Toggled(keepBefore));
  EXPECT_EQ(Path().currentIndex(), IndexOf(gone)) << "a check click must not select";
  // Its siblings now differ: the parent is partly checked, on screen too (the propagation's
  // notices were applied).
  CBindingNode* partition = M().GetPathRoot()->GetChildren()->front();
  ASSERT_EQ(ModelCheck(partition), FILE_CHECK_PARTLY);
  EXPECT_EQ(Path().Model()->CheckOf(IndexOf(partition)), FILE_CHECK_PARTLY);
  // Partly checked becomes unchecked, with its whole subtree, engine bytes included.
  PressAt(Path(), CheckPoint(Path(), IndexOf(partition)));
  EXPECT_EQ(ModelCheck(partition), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(Path().Model()->CheckOf(IndexOf(keep)), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(Path().Model()->CheckOf(IndexOf(gone)), FILE_CHECK_UNCHECKED);
  // The file lies three levels below the partition, so its engine state shows that the change went
  // down the whole subtree and not just to the direct children.
  EXPECT_EQ(sub_->GetFirstChild()->GetCheckState(), CHECK_UNCHECKED);
  PressAt(Path(), CheckPoint(Path(), IndexOf(gone)));
  EXPECT_EQ(ModelCheck(gone), FILE_CHECK_CHECKED);
  EXPECT_EQ(sub_->GetFirstChild()->GetCheckState(), CHECK_CHECKED);
  // The other trees went stale and show the truth once refreshed.
  EXPECT_TRUE(Type().IsStale());
  EXPECT_TRUE(Date().IsStale());
  EXPECT_FALSE(Path().IsStale());
  // The type tree is refreshed by hand and then compared as a whole. The path tree needs no
  // refresh, because the click was made in it and its model was updated along the way.
  Type().RefreshChecks(true);
  EXPECT_FALSE(Type().IsStale());
  ExpectModelEqualsManager(*Type().Model(), M());
  ExpectModelEqualsManager(*Path().Model(), M());
}

// A paused scan lets the user clear or tick folders; the scan then files more nodes, found
// checked, under them. Every folder up to the root shows the state its children give (partly
// checked where they differ), in the tree as in the model.
TEST_F(TreeClicks, FoldersFollowTheChecksOfNodesFoundAfterAClick) {
  // Browse mode on is the paused state, in which a click on the check image changes the check.
  for (auto& t : trees_) {
    t->SetBrowseMode(true);
    t->SetStale(false);
  }
  CBindingNode* top = Path().Model()->RootNode();
  CBindingNode* partition = M().GetPathRoot()->GetChildren()->front();
  PressAt(Path(), CheckPoint(Path(), IndexOf(partition)));
  ASSERT_EQ(ModelCheck(partition), FILE_CHECK_UNCHECKED);
  // "vol" is the only partition, so clearing it leaves the root with no ticked child and the root
  // turns unchecked too.
  ASSERT_EQ(Path().Model()->CheckOf(Path().Model()->RootIndex()), FILE_CHECK_UNCHECKED);
  // The scan goes on: a file in the cleared "keep", a new folder with a file beside it.
  CFileNode* late = engine_.File(keep_, "late.txt");
  CFileNode* fresh = engine_.Folder(vol_, "fresh");
  CFileNode* inFresh = engine_.File(fresh, "f.txt");
  for (CFileNode* n : {late, fresh, inFresh}) M().AddNode(n);
  // The added nodes are bound once the queue is drained, so the table below, which looks up the
  // new folders, has to be built after this.
  Drain();
  // "keep" now holds the cleared d.txt and the ticked late.txt, so it is partly checked. "fresh"
  // has one ticked file and is checked, and "gone" got nothing new and stays unchecked. These
  // three differ, which makes the partition, and the root above it, partly checked.
  const struct {
    const char* name;
    CBindingNode* node;
    int state;
  } cases[] = {
      {"keep", PathNode(keep_), FILE_CHECK_PARTLY},
      {"fresh", PathNode(fresh), FILE_CHECK_CHECKED},
      {"gone", PathNode(gone_), FILE_CHECK_UNCHECKED},
      {"partition", partition, FILE_CHECK_PARTLY},
      {"root", top, FILE_CHECK_PARTLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(ModelCheck(c.node), c.state);
    EXPECT_EQ(Path().Model()->CheckOf(IndexOf(c.node)), c.state);
  }
  ExpectModelEqualsManager(*Path().Model(), M());
}

TEST_F(TreeClicks, ARootWithoutChildrenRefusesItsCheck) {
  // Drops what SetUp filed, so that the roots start without children.
  M().Clear();
  Drain();
  struct Case {
    const char* name;
    int kind;
    bool registerFiles;  // a registered root with a found file
    bool toggles;
  } cases[] = {
      {"type root, empty", TREE_KIND_TYPE, false, false},
      {"path root, nothing found", TREE_KIND_PATH, false, false},
      {"date root, empty, files in a partition", TREE_KIND_DATE, true, false},
      {"path root, files in a partition", TREE_KIND_PATH, true, true},
  };
  CFileSystemNode* reg = engine_.Root("reg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registration stays for the cases after it, so those that need an empty manager come
    // first in the table. The child test keeps the fourth case from registering the partition
    // again.
    if (c.registerFiles && !reg->GetFirstChild()) {
      // The file is never passed to AddNode. The path root gains a partition as its child, while
      // the date root stays empty and must still refuse the click.
      engine_.File(reg, "x.txt");
      M().AddFileSystemNode(reg, nullptr, nullptr, false);
    }
    CFileTreeCtrl& tree = Tree(c.kind);
    tree.SetBrowseMode(true);
    const QModelIndex root = tree.Model()->RootIndex();
    // Without this a selection left from before would hide whether the click selected something.
    tree.setCurrentIndex(QModelIndex());
    const int before = ModelCheck(tree.Model()->RootNode());
    PressAt(tree, CheckPoint(tree, root));
    EXPECT_EQ(ModelCheck(tree.Model()->RootNode()), c.toggles ? Toggled(before) : before);
    EXPECT_FALSE(tree.currentIndex().isValid()) << "a check click selects nothing";
  }
}

TEST_F(TreeClicks, SelectionShowsTheFolderUnlessTheBrowserIsResetting) {
  for (auto& t : trees_) t->SetBrowseMode(true);
  CBindingNode* gone = PathNode(gone_);
  CBindingNode* keep = PathNode(keep_);
  const int before = ModelCheck(gone);
  PressAt(Path(), TextPoint(Path(), IndexOf(gone)));
  EXPECT_EQ(M().GetShownFolder(), gone);
  EXPECT_EQ(ModelCheck(gone), before) << "a click beside the check image only selects";
  // While this is set, a click still moves the selection to "keep", but the shown folder stays
  // "gone".
  BrowserResetInProgress = 1;
  PressAt(Path(), TextPoint(Path(), IndexOf(keep)));
  EXPECT_EQ(Path().currentIndex(), IndexOf(keep));
  EXPECT_EQ(M().GetShownFolder(), gone);
  // Back to 0 before the next step, which expects a selection to change the shown folder again.
  BrowserResetInProgress = 0;
  // Code that opens a folder selects it and shows it.
  Path().SelectNodeItem(IndexOf(keep));
  EXPECT_EQ(M().GetShownFolder(), keep);
}

// Three clicks on the same row tell the modes apart: 8470 with browse mode off, 8473 with it on,
// and 8470 again when the probe reports a scan thread although browse mode is on.
TEST_F(TreeClicks, ClicksReportTheirUsageEvent) {
  testsupport::RecordingUsageReporter usage;
  M().SetActiveTree(Type().Model());
  Type().SetBrowseMode(false);
  PressAt(Type(), TextPoint(Type(), Type().Model()->RootIndex()));
  Type().SetBrowseMode(true);
  PressAt(Type(), TextPoint(Type(), Type().Model()->RootIndex()));
  SetScanThreadProbe([] { return true; });
  PressAt(Type(), TextPoint(Type(), Type().Model()->RootIndex()));
  SetScanThreadProbe(nullptr);
  EXPECT_EQ(usage.Events(), (std::vector<int>{8470, 8473, 8470}));
}

TEST_F(TreeViews, AfterARemovalTheActiveTreeListsItsSelectionOrTheRoot) {
  std::vector<CBindingNode*> listed;
  // Records each folder the manager asks to have listed, so the tests below can compare both the
  // folder and the number of requests.
  M().SetFolderLister([&](CFileListData&, CBindingNode* node) { listed.push_back(node); });
  CFileSystemNode* keep = engine_.Root("keep");
  CFileNode* folder = engine_.Folder(keep, "f");
  engine_.File(folder, "x.txt");
  Walk(keep);
  CFileSystemNode* drop1 = engine_.Root("drop1");
  engine_.File(drop1, "y.txt");
  Walk(drop1);
  CFileSystemNode* drop2 = engine_.Root("drop2");
  engine_.File(drop2, "z.txt");
  Walk(drop2);
  // With nothing selected, the removal has to fall back to the root. The record is cleared after
  // this step so that it holds the removal's own requests alone.
  Path().setCurrentIndex(QModelIndex());
  listed.clear();
  M().RemoveFileSystemNode(drop1);
  EXPECT_EQ(Path().currentIndex(), Path().Model()->RootIndex());
  EXPECT_EQ(listed, std::vector<CBindingNode*>{M().GetPathRoot()});
  // Inactive trees list nothing; the active one its selection.
  CBindingNode* f = BoundNode(M(), folder);
  // Selecting the folder asks for a listing itself, hence the clear that follows. The second
  // removal must then list the same folder once more.
  Path().SelectNodeItem(Path().Model()->IndexOf(f));
  listed.clear();
  M().RemoveFileSystemNode(drop2);
  EXPECT_EQ(listed, std::vector<CBindingNode*>{f});
  // The lister holds a reference to the local vector, so it must be taken off before the vector
  // goes away.
  M().SetFolderLister(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Timers

TEST_F(TreeViews, BrowseModeRunsTheTimersOfEachTree) {
  for (auto& t : trees_) t->SetBrowseMode(false);
  EXPECT_FALSE(Path().Timer1().isActive()) << "the path tree has no timer while scanning";
  EXPECT_TRUE(Type().Timer1().isActive());
  EXPECT_TRUE(Date().Timer1().isActive());
  EXPECT_EQ(Type().Timer1().interval(), 1000);
  // Leaving the scan swaps the timers: the one-second Timer1 stops in every tree and Timer2 starts
  // with 100 ms, in the path tree as well.
  for (auto& t : trees_) t->SetBrowseMode(true);
  for (auto& t : trees_) {
    EXPECT_FALSE(t->Timer1().isActive());
    EXPECT_TRUE(t->Timer2().isActive());
    EXPECT_EQ(t->Timer2().interval(), 100);
  }
}

TEST_F(TreeViews, WhileScanningTheTimerRelabelsTheVisibleItemsOnly) {
  CFileSystemNode* root = engine_.Root("vol");
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  M().AddNode(engine_.File(root, "a.txt"));
  Drain();
  Type().SetBrowseMode(false);
  // Category numbers start at 1 and the children at index 0, hence the minus one.
  CFileTypeNode* document = static_cast<CFileTypeNode*>((*M().GetTypeRoot()->GetChildren())[CATEGORY_DOCUMENT - 1]);
  CFileTypeNode* txt = document->FindExtension("txt");
  BrowserTreeModel& model = *Type().Model();
  // The root is open and the document group closed, so the group's row is visible while "txt"
  // below it is hidden.
  Type().expand(model.RootIndex());
  Type().collapse(model.IndexOf(document));
  // More files: the model's counts move on, the items keep what they were told.
  for (int i = 0; i < 3; ++i) M().AddNode(engine_.File(root, "b" + std::to_string(i) + ".txt"));
  Drain();
  EXPECT_EQ(model.LabelOf(model.IndexOf(txt)).toStdString(), "txt (1)");
  // Calling the handler directly avoids waiting a second for the timer.
  Type().OnTimer1();
  EXPECT_EQ(model.LabelOf(model.IndexOf(document)).toStdString(), document->GetText());
  EXPECT_EQ(model.LabelOf(model.RootIndex()).toStdString(), M().GetTypeRoot()->GetText());
  EXPECT_EQ(model.LabelOf(model.IndexOf(txt)).toStdString(), "txt (1)") << "a hidden item waits";
  Type().expand(model.IndexOf(document));
  // Now that the row is visible, the next tick brings its label up to date: one file from the
  // start and three added make 4.
  Type().OnTimer1();
  EXPECT_EQ(model.LabelOf(model.IndexOf(txt)).toStdString(), "txt (4)");
}

TEST_F(TreeViews, AtTheEndOfAScanTheFirstPartitionFolderIsExpanded) {
  struct Case {
    const char* name;
    bool walked;  // a walked partition gets a folder bound to its root; a registered one not
  } cases[] = {{"registered", false}, {"walked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M().Clear();
    Drain();
    // The trees are reused by both cases, so rows opened in the first must not count as opened in
    // the second.
    for (auto& t : trees_) t->collapseAll();
    CFileSystemNode* root = engine_.Root(c.name);
    engine_.File(engine_.Folder(engine_.Folder(root, "d"), "e"), "x.txt", FileTimeOf(2024, 2, 2));
    if (c.walked) {
      Walk(root);
    } else {
      M().AddFileSystemNode(root, nullptr, nullptr, false);
      // Follows the chain of first children, d, e and x.txt, and stops below the file. This
      // reaches every node because each folder here has a single child.
      for (CFileNode* n = root->GetFirstChild(); n; n = n->GetFirstChild()) M().AddNode(n);
      Drain();
    }
    for (auto& t : trees_) t->SetBrowseMode(true);
    for (auto& t : trees_) t->OnTimer2();
    BrowserTreeModel& path = *Path().Model();
    const QModelIndex first = path.index(0, 0, path.RootIndex());
    ASSERT_TRUE(first.isValid());
    EXPECT_TRUE(Path().isExpanded(path.RootIndex()));
    // The type and date trees open their first group in both cases, but the path tree opens the
    // partition only when it was walked.
    EXPECT_EQ(Path().isExpanded(first), c.walked);
    for (CFileTreeCtrl* t : {&Type(), &Date()}) {
      const QModelIndex f = t->Model()->index(0, 0, t->Model()->RootIndex());
      EXPECT_TRUE(t->isExpanded(f));
    }
    // The handler stops its own timer, so the work at the end of a scan is done once. The view
    // also has to stand at its left edge afterwards, although opening rows can widen it.
    EXPECT_FALSE(Path().Timer2().isActive());
    EXPECT_EQ(Path().horizontalScrollBar()->value(), 0);
  }
}

TEST_F(TreeViews, TheEndRefreshDerivesStaleChecksOnTypeAndDateOnly) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* file = engine_.File(engine_.Folder(root, "d"), "x.txt", FileTimeOf(2024, 2, 2));
  Walk(root);
  // A state given in the engine alone (as a loaded result brings it): only a derivation shows
  // it in the type tree.
  file->SetCheckState(CHECK_CHECKED);
  // This index is used again after the timers ran, which works because the refresh changes checks
  // and no rows.
  const QModelIndex txt = Type().Model()->IndexOf(
      static_cast<CFileTypeNode*>((*M().GetTypeRoot()->GetChildren())[CATEGORY_DOCUMENT - 1])->FindExtension("txt"));
  ASSERT_EQ(Type().Model()->CheckOf(txt), FILE_CHECK_UNCHECKED);
  // The path tree is marked stale as well, so that its flag, still set at the end, shows that the
  // refresh passed it by.
  for (auto& t : trees_) t->SetStale(true);
  for (auto& t : trees_) t->SetBrowseMode(true);
  for (auto& t : trees_) t->OnTimer2();
  EXPECT_EQ(Type().Model()->CheckOf(txt), FILE_CHECK_CHECKED);
  EXPECT_FALSE(Type().IsStale());
  EXPECT_FALSE(Date().IsStale());
  EXPECT_TRUE(Path().IsStale()) << "the path tree skips the end refresh";
}

// ---------------------------------------------------------------------------------------------
// Pixels

TEST_F(TreeViews, EachCheckStateShowsItsImage) {
  const CImageStrip& strip = ShippedCheckStrip();
  ASSERT_EQ(strip.Count(), 4);
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* a = engine_.Folder(root, "a");
  engine_.File(a, "x.txt");
  engine_.File(a, "y.txt");
  CFileNode* b = engine_.Folder(root, "b");
  engine_.File(b, "z.txt");
  Walk(root);
  // Closed rows would have no rectangle to click or to compare.
  Path().expandAll();
  Path().SetBrowseMode(true);
  BrowserTreeModel& model = *Path().Model();
  CBindingNode* an = BoundNode(M(), a);
  CBindingNode* bn = BoundNode(M(), b);
  ASSERT_TRUE(an && bn);
  // b toggled: a and b differ and their partition is partly checked.
  testsupport::Press(Path().viewport(), CFileTreeCheckDelegate::CheckRect(Path().visualRect(model.IndexOf(bn))).center());
  CBindingNode* partition = M().GetPathRoot()->GetChildren()->front();
  // Grabbing the viewport and not the whole tree keeps the picture in the same coordinates as
  // visualRect.
  const QImage shot = Path().viewport()->grab().toImage();
  std::vector<int> seen;
  for (CBindingNode* node : {an, partition, bn}) {
    const QModelIndex i = model.IndexOf(node);
    const int state = model.CheckOf(i);
    SCOPED_TRACE(state);
    seen.push_back(state);
    const QRect check = CFileTreeCheckDelegate::CheckRect(Path().visualRect(i));
    // The image sits at the left edge of the check rectangle and is centred in its height.
    const QPoint at(check.left(), check.top() + (check.height() - strip.Height()) / 2);
    // The frame over the white background, pixel for pixel.
    QImage expected(strip.ItemWidth(), strip.Height(), QImage::Format_ARGB32_Premultiplied);
    // The image is drawn over white because the shot contains the finished blend, and transparent
    // parts of the strip would not match otherwise.
    expected.fill(Qt::white);
    {
      // The inner block ends the painter before the picture is read.
      QPainter p(&expected);
      strip.Draw(p, state, QPoint(0, 0));
    }
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x)
        if (shot.pixel(at + QPoint(x, y)) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
  }
  // Sorting makes the result independent of which of the two folders ended up ticked. All three
  // states must have occurred, or one image would have gone unchecked.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{FILE_CHECK_UNCHECKED, FILE_CHECK_PARTLY, FILE_CHECK_CHECKED}));
}

// A folder's name cut with an ellipsis shows whole as a tooltip (as plain text); a name that
// fits shows none.
TEST_F(TreeViews, CutNamesGetTheirWholeTextAsATooltip) {
  CFileSystemNode* vol = engine_.Root("vol");
  // The name contains markup on purpose: shown as rich text, its tags would vanish from the
  // tooltip.
  const std::string longName = "<b>" + std::string(120, 'w') + "</b>";
  CFileNode* cut = engine_.Folder(vol, longName);
  engine_.File(cut, "a.txt");
  CFileNode* whole = engine_.Folder(vol, "short");
  engine_.File(whole, "b.txt");
  Walk(vol);
  Path().show();
  Path().expandAll();
  // Lets the pending layout and show events run, since both the row rectangles and the cut depend
  // on the final width.
  QCoreApplication::processEvents();
  // Sends the help event straight to the viewport, so no hover delay is involved. An event that is
  // not accepted gives an empty text, which stands for no tooltip.
  auto tipAt = [&](CFileNode* folder) {
    const QRect r = Path().visualRect(IndexOf(BoundNode(M(), folder)));
    const QPoint at(r.left() + CFileTreeCheckDelegate::CheckBand() + 30, r.center().y());
    QHelpEvent help(QEvent::ToolTip, at, Path().viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(Path().viewport(), &help);
    const QString text = help.isAccepted() ? QToolTip::text() : QString();
    // The tooltip is shared by the whole application, so it is hidden before the next call asks
    // for its own.
    QToolTip::hideText();
    return text;
  };
  EXPECT_EQ(tipAt(whole), QString());
  const QString tip = tipAt(cut);
  // The tags must arrive escaped and around all 120 letters, which proves that the text is both
  // whole and plain.
  EXPECT_TRUE(tip.contains(QString::fromStdString("&lt;b&gt;" + std::string(120, 'w') + "&lt;/b&gt;"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains("<b>"));
}

}  // namespace
}  // namespace treetest
