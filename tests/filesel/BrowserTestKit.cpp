/*
 * Builds engine trees with known names, sizes and times, and keeps in plain maps what the node
 * manager tells a tree view, so that tests can compare the view with the model. Batches, refreshes
 * and resets change the mirror through Insert, Relabel and Erase, which keep parent links, child
 * lists and the one reference per item in step. Notices must be applied in order, since an item
 * can only be hung under a parent already held. RelabelAll and RefreshChecks read the model itself
 * instead, under the manager's lock.
 */
#include "tests/filesel/BrowserTestKit.h"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace browsertest {

using FileSelCtrl::CBindingNode;
using FileSelCtrl::NodeView;
using FileSelCtrl::TreeNotice;

uint64_t FileTimeOf(int year, int month, int day) {
  // Days from 1601-01-01 by the civil-from-days inverse.
  auto daysFromCivil = [](int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day comes last: January and February belong
    // to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 15 June gives (153 * 3 + 2) / 5 + 14 = 106. The -3 is
    // added in unsigned arithmetic, which wraps round to m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 15 June 2021 era is 5 and doe is 7776, so the result is 730485 + 7776 - 719468 = 18793.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
  };
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t secs = days * 86400 + 12 * 3600 + 11644473600LL;
  return static_cast<uint64_t>(secs) * 10000000ULL;
}

EngineTree::~EngineTree() {
  for (CFileSystemNode* r : roots_) DeleteFileTree(r);
}

CFileSystemNode* EngineTree::Root(const std::string& name, EFileSystemType type) {
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(type);
  root->SetProperties(new TestProps(name, FILE_ATTRIBUTE_FOLDER, 0, kJune2021));
  roots_.push_back(root);
  return root;
}

CFileNode* EngineTree::Folder(CFileNode* parent, const std::string& name, uint64_t mtime) {
  CFileNode* n = CreateFileNode();
  n->SetProperties(new TestProps(name, FILE_ATTRIBUTE_FOLDER, 0, mtime));
  parent->AddChild(n);
  return n;
}

CFileNode* EngineTree::File(CFileNode* parent, const std::string& name, uint64_t mtime, int64_t size) {
  CFileNode* n = CreateFileNode();
  n->SetProperties(new TestProps(name, FILE_ATTRIBUTE_FILE, size, mtime));
  parent->AddChild(n);
  return n;
}

// The root is taken off the list, so the destructor does not free the tree again.
void EngineTree::Free(CFileSystemNode* root) {
  std::erase(roots_, root);
  DeleteFileTree(root);
}

// ---------------------------------------------------------------------------------------------

MirrorSink::MirrorSink(int kind, CBindingNode* root) : kind_(kind), root_(root) {
  root_->AddRef();
  items_[root_].label = root_->GetText();
}

MirrorSink::~MirrorSink() {
  for (auto& [node, item] : items_) node->Release();
}

void MirrorSink::Insert(const NodeView& v, CBindingNode* parent) {
  // A node told of twice keeps its first place and its single reference.
  if (Has(v.node)) return;
  auto pit = items_.find(parent);
  if (pit == items_.end()) return;
  v.node->AddRef();
  Item& item = items_[v.node];
  item.parent = parent;
  item.label = v.label;
  item.check = v.check;
  item.icon = v.icon;
  nodeKinds_[v.node] = v.nodeKind;
  // An insert tells the new node's state only: its ancestors' checks may be old now.
  insertedSinceRefresh_ = true;
  auto& siblings = items_[parent].children;
  if (v.nodeKind == FileSelCtrl::INSERT_FIRST) {
    siblings.insert(siblings.begin(), v.node);
  } else if (v.nodeKind == FileSelCtrl::INSERT_SORTED) {
    // Compares with sorted siblings only: b goes before c, an equal label goes after the one
    // already there, and with no greater label the node goes last.
    auto pos = std::find_if(siblings.begin(), siblings.end(), [&](CBindingNode* s) {
      return nodeKinds_[s] == FileSelCtrl::INSERT_SORTED && items_[s].label > v.label;
    });
    siblings.insert(pos, v.node);
  } else {
    siblings.push_back(v.node);
  }
}

void MirrorSink::Relabel(const NodeView& v, bool withCheck) {
  auto it = items_.find(v.node);
  if (it == items_.end()) return;
  it->second.label = v.label;
  if (withCheck) it->second.check = v.check;
}

void MirrorSink::RelabelAll(FileSelCtrl::CFileVirtualNodeManager& manager) {
  std::lock_guard<FileSelCtrl::NodeManagerMutex> lock(manager.GetLock());
  for (auto& [node, item] : items_) item.label = node->GetText();
}

void MirrorSink::RefreshChecks(FileSelCtrl::CFileVirtualNodeManager& manager) {
  std::lock_guard<FileSelCtrl::NodeManagerMutex> lock(manager.GetLock());
  // Children first: each node's state is derived again from the model and applied to the node
  // alone, then shown.
  std::vector<std::pair<CBindingNode*, bool>> stack{{root_, false}};
  while (!stack.empty()) {
    auto [node, childrenDone] = stack.back();
    stack.pop_back();
    Item& item = items_.at(node);
    if (!childrenDone) {
      // The node goes back on the stack beneath its children, so it is popped again only when all
      // of them are done and their new states can count towards its own.
      stack.push_back({node, true});
      for (CBindingNode* c : item.children) stack.push_back({c, false});
      continue;
    }
    node->OnCheckChanged(node->ComputeCheckState(), false, false);
    item.check = node->GetCheckState();
  }
  insertedSinceRefresh_ = false;
  SetStale(false);
}

void MirrorSink::Erase(CBindingNode* node) {
  auto it = items_.find(node);
  if (it == items_.end() || node == root_) return;
  // Copied, because each nested Erase takes its node out of the original list.
  std::vector<CBindingNode*> children = it->second.children;
  for (CBindingNode* c : children) Erase(c);
  it = items_.find(node);
  auto& siblings = items_[it->second.parent].children;
  std::erase(siblings, node);
  items_.erase(it);
  nodeKinds_.erase(node);
  // Released last: this may be the final reference, and the pointer serves as a key until here.
  node->Release();
}

void MirrorSink::ApplyBatch(const std::vector<TreeNotice>& batch) {
  ++batches;
  for (const TreeNotice& n : batch) {
    switch (n.op) {
      case TreeNotice::kAddNode:
        if (!Has(n.parent.node) && n.parent.node) {
          // The parent is missing only when it was never told: nothing to hang the node on.
          continue;
        }
        Relabel(n.parent, false);
        Insert(n.node, n.parent.node);
        break;
      case TreeNotice::kUpdateNode:
        if (!Has(n.node.node)) {
          // Insert the missing ancestors top down, then the node.
          std::vector<NodeView> chain(n.ancestors.rbegin(), n.ancestors.rend());
          // The top of the chain is not inserted itself, so it must already be shown. For
          // ancestors c, b, root this puts b under root and c under b; the node then goes under c.
          for (size_t i = 1; i < chain.size(); ++i) Insert(chain[i], chain[i - 1].node);
          if (!n.ancestors.empty()) Insert(n.node, n.ancestors.front().node);
          break;
        }
        // Ancestors in the path tree come without a check, so only their labels are taken.
        if (n.wParam == 0)
          for (const NodeView& a : n.ancestors) Relabel(a, kind_ != FileSelCtrl::TREE_KIND_PATH);
        Relabel(n.node);
        break;
      case TreeNotice::kUpdateCheck:
        Relabel(n.node);
        break;
    }
  }
}

void MirrorSink::EndRefresh(const std::vector<CBindingNode*>& removed, const std::vector<NodeView>& present) {
  for (CBindingNode* n : removed) Erase(n);
  // Updates or drops items already held but inserts none; the root stays even when empty.
  for (const NodeView& v : present) {
    if (v.empty && v.node != root_)
      Erase(v.node);
    else
      Relabel(v);
  }
}

void MirrorSink::ResetTree() {
  ++resets;
  std::vector<CBindingNode*> children = items_[root_].children;
  for (CBindingNode* c : children) Erase(c);
  items_[root_].check = FileSelCtrl::FILE_CHECK_UNCHECKED;
}

std::vector<std::string> MirrorSink::ChildLabels(CBindingNode* node) const {
  std::vector<std::string> out;
  auto it = items_.find(node);
  if (it == items_.end()) return out;
  for (CBindingNode* c : it->second.children) out.push_back(items_.at(c).label);
  return out;
}

// Gives the first match in the view's order; an empty prefix matches the first child.
CBindingNode* MirrorSink::Child(CBindingNode* parent, const std::string& prefix) const {
  auto it = items_.find(parent);
  if (it == items_.end()) return nullptr;
  for (CBindingNode* c : it->second.children)
    if (items_.at(c).label.rfind(prefix, 0) == 0) return c;
  return nullptr;
}

std::string MirrorSink::Dump() const {
  std::ostringstream out;
  std::vector<std::pair<CBindingNode*, int>> stack{{root_, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    const Item& item = items_.at(n);
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << item.label << " [" << item.check << "]\n";
    // Pushed in reverse, so that the first child is popped and written first.
    for (auto it = item.children.rbegin(); it != item.children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out.str();
}

// The extra texts go in as they are, so they must be whole Ext elements. The stream closes on
// return, so the file is complete when the fixture goes on to build its manager.
void WriteFileTypeXml(const std::string& dir, const std::string& extraDocument, const std::string& extraGraphics) {
  std::ofstream out(dir + "/FileType.xml");
  out << "<FileType>\n  <Graphics><Ext>jpg</Ext><Ext>png</Ext>" << extraGraphics
      << "</Graphics>\n  <Audio/>\n  <Document><Ext>txt</Ext>" << extraDocument
      << "</Document>\n  <Video/>\n  <Email/>\n</FileType>\n";
}

}  // namespace browsertest

namespace {
// Every date in these tests is a UTC calendar date.
const bool kUtcZone = [] {
  // Runs during static initialisation, ahead of the tests; the 1 replaces a TZ already set, and
  // tzset makes the C library take it up.
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();
}  // namespace
