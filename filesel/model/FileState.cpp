#include "filesel/model/FileState.h"

#include "model/FileProperties.h"

namespace FileSelCtrl {

FileState FileStateOf(uint16_t status) {
  // Another file's bytes in it weigh most, then bytes that may be another's, then its own
  // structure, then a cut end: the order the recovery names a partial file's cause in. A record
  // that failed its checksum says least: its bytes may be whole, its name, size or place wrong.
  if (status & FILE_STATUS_OVERWRITTEN) return FileState::Overwritten;
  if (status & FILE_STATUS_UNCERTAIN) return FileState::Uncertain;
  if (status & FILE_STATUS_DAMAGED) return FileState::Damaged;
  if (status & FILE_STATUS_INCOMPLETE) return FileState::Incomplete;
  if (status & FILE_STATUS_CHECKSUM_FAILED) return FileState::ChecksumFailed;
  return FileState::Whole;
}

FileState FileStateOf(IFileProperties* properties) {
  return properties ? FileStateOf(properties->GetStatusFlags()) : FileState::Whole;
}

}  // namespace FileSelCtrl
