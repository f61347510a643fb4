#pragma once
// What the scan already knows against a found file coming back whole, as the list's State column,
// its icon's mark and the preview pane tell it before anything is recovered. One state a file:
// the one that costs most of its bytes.

#include <cstdint>

class IFileProperties;

namespace FileSelCtrl {

// In rising order of doubt; the list sorts by this order.
enum class FileState : uint8_t {
  Whole = 0,           // nothing known against it
  ChecksumFailed = 1,  // found through a record that fails its own checksum (its other checks hold)
  Incomplete = 2,      // a carved file that goes on past the bytes found of it
  Damaged = 3,         // a carved file whose own structure fails its checks
  Uncertain = 4,       // another file lies or lay in its clusters; nothing tells whose bytes they are
  Overwritten = 5,     // a file holds some of its clusters now
};

FileState FileStateOf(uint16_t statusFlags);
// Whole for null.
FileState FileStateOf(IFileProperties* properties);

}  // namespace FileSelCtrl
