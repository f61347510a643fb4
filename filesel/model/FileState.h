#pragma once
// What the scan knows against a found file coming back whole (model/FoundFileState.h, the one
// answer the recovery counts by too), as the list's State column, its icon's mark, the State tab
// and the preview pane tell it before anything is recovered.

#include <cstdint>

#include "model/FoundFileState.h"

class IFileProperties;

namespace FileSelCtrl {

// In rising order of doubt; the list sorts by this order, the State tab has a group of each.
enum class FileState : uint8_t {
  Whole = 0,        // nothing known against it
  Incomplete = 1,   // partial: what is known of it ends before its size
  Damaged = 2,      // partial: its own records or structure fail their checks
  Uncertain = 3,    // nothing vouches that its bytes are its own (FoundFileState's doubt says why)
  Overwritten = 4,  // a file holds some of its clusters now
};

FileState FileStateOf(const FoundFileState& state);
// Whole for null.
FileState FileStateOf(IFileProperties* properties);

}  // namespace FileSelCtrl
