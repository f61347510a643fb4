#pragma once
// The State tab's groups: every found file by what the scan knows against it coming back whole
// (FileState). Nothing is filed here, unlike the type and date trees: a file's state can change
// after it was found (a recovery's check finds a carved file damaged), so a group is read afresh
// from the found trees each time it is counted or listed, and a file always sits in the group of
// its state as it is now.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "filesel/model/FileState.h"

namespace FileSelCtrl {

inline constexpr int kFileStateCount = static_cast<int>(FileState::Overwritten) + 1;
using FileStateCounts = std::array<int64_t, kFileStateCount>;

// Calls `visit` for every found file the type tree would list: the accepted files (not folders)
// of every walked partition. Caller holds the manager's NodeManagerLock.
void ForEachFoundFile(CFileVirtualNodeManager& manager, const std::function<void(CFileNode*)>& visit);
// How many found files are in each state now; takes the lock.
FileStateCounts CountFileStates(CFileVirtualNodeManager& manager);

// One group, shown as the list's folder when chosen: the files in one state, or in any.
class CFileStateNode : public CBindingNode {
 public:
  static constexpr int kAnyState = -1;
  // `state` is a FileState's number or kAnyState.
  CFileStateNode(CFileVirtualNodeManager* manager, int state);

  int GetState() const { return State; }
  bool Matches(CFileNode* file) const;
  // The group's files as they are now, in the found trees' order. Caller holds the lock.
  bool CollectFileNodes(std::vector<CFileNode*>& out) override;
  // "Select all" in the list: every file of the group takes the state.
  void SetCheck(int state, bool derive, bool up) override;
  void OnCheckChanged(int state, bool down, bool up) override;
  int GetCheckState() override { return CheckState; }
  int ComputeCheckState() override;
  void StoreCheckState(int state) override { CheckState = state; }

 private:
  int State;
  int CheckState = FILE_CHECK_UNCHECKED;
};

}  // namespace FileSelCtrl
