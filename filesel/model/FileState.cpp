/*
 * Turns the scan's verdict on a file into the state the browser shows, splitting a partial verdict
 * by its doubt.
 */
#include "filesel/model/FileState.h"

namespace FileSelCtrl {

FileState FileStateOf(const FoundFileState& state) {
  switch (state.verdict) {
    case FileVerdict::Ok: return FileState::Whole;
    case FileVerdict::Partial: return state.doubt == FileDoubt::Damaged ? FileState::Damaged : FileState::Incomplete;
    case FileVerdict::Uncertain: return FileState::Uncertain;
    case FileVerdict::Overwritten: return FileState::Overwritten;
  }
  // Reached by a verdict that no case names.
  return FileState::Whole;
}

FileState FileStateOf(IFileProperties* properties) { return FileStateOf(StateOfFoundFile(properties)); }

}  // namespace FileSelCtrl
