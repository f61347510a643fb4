/*
 * Saves a report text under the first free name. Each candidate is created, given to the invoking
 * user, written, then synced and closed; a failure after the create removes the file and ends the
 * call.
 */
#include "engine/RecoveryReport.h"

#include <cerrno>

#include "platform/SafeFiles.h"

namespace {

// "name" for the first try, then "stem (n).ext".
std::string NumberedName(const std::string& name, int n) {
  if (n < 2) return name;
  const size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: ".notes" becomes ".notes (2)", while "report.txt" becomes
  // "report (2).txt".
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace

int WriteRecoveryReport(int folderFd, const std::string& name, const std::string& text, std::string* written) {
  if (folderFd < 0 || name.empty() || name.find('/') != std::string::npos) return EINVAL;
  int err = EEXIST;
  for (int n = 1; n < 100 && err == EEXIST; ++n) {
    const std::string candidate = NumberedName(name, n);
    int fd = -1;
    err = CreateFileAt(folderFd, candidate.c_str(), &fd);
    // Only EEXIST leads to another try; any other error ends the loop and is returned.
    if (err) continue;
    GiveToInvokingUser(fd);
    err = WriteAll(fd, text.data(), text.size());
    const int closed = SyncAndCloseFile(fd);
    if (!err) err = closed;
    if (err) {
      RemoveFileAt(folderFd, candidate.c_str());
      return err;
    }
    if (written) *written = candidate;
    return 0;
  }
  return err;
}
