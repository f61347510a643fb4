#include "engine/RecoveryTargets.h"

#include <cerrno>

#include "platform/Log.h"

namespace {

constexpr unsigned kMaxFileNumber = 999;

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int PathTarget::Open(const char* suffix, int* fd) {
  const std::string path = suffix ? path_ + suffix : path_;
  const int err = givenFolder_ >= 0 ? OpenFileForOverwriteAt(givenFolder_, LastComponent(path).c_str(), fd)
                                    : OpenFileForOverwrite(path.c_str(), fd);
  if (!err) {
    GiveToInvokingUser(*fd);
    opened_ = path;
  }
  return err;
}

int PathTarget::Remove() {
  if (opened_.empty()) return ENOENT;
  DirHandle folder;
  if (givenFolder_ < 0)
    if (const int err = OpenFolderOfPath(opened_.c_str(), &folder)) return err;
  const int err = RemoveFileAt(givenFolder_ >= 0 ? givenFolder_ : folder.fd(), LastComponent(opened_).c_str());
  if (!err) opened_.clear();
  return err;
}

int PathTarget::FolderFd() {
  if (givenFolder_ >= 0) return givenFolder_;
  if (!folder_.IsOpen() && OpenFolderOfPath(path_.c_str(), &folder_) != 0) return -1;
  return folder_.fd();
}

int CreateUniqueFile(int dirFd, const std::string& name, int* fd, std::string* used, size_t maxNameBytes) {
  int err = CreateFileAt(dirFd, name.c_str(), fd);
  if (err != EEXIST) {
    if (!err) *used = name;
    return err;
  }
  for (unsigned n = 0; n <= kMaxFileNumber; ++n) {
    const std::string numbered = NumberedFileName(name, n, maxNameBytes);
    err = CreateFileAt(dirFd, numbered.c_str(), fd);
    if (err != EEXIST) {
      if (!err) *used = numbered;
      return err;
    }
  }
  return EEXIST;
}

int TreeFileTarget::CreateNow() {
  int fd = -1;
  const int err = Create(name_, &fd);
  if (!err) precreated_ = DirHandle(fd);
  return err;
}

int TreeFileTarget::Open(const char* suffix, int* fd) {
  if (!suffix && precreated_.IsOpen()) {
    *fd = precreated_.Release();
    return 0;
  }
  return Create(suffix ? FitNameComponent(name_, suffix, maxNameBytes_) : name_, fd);
}

std::string TreeFileTarget::Describe() const {
  const bool inRoot = usedRoot_ || folderFd_ < 0;
  return (inRoot ? rootPath_ : folderPath_()) + "/" + (used_.empty() ? name_ : used_);
}

int TreeFileTarget::Create(const std::string& name, int* fd) {
  int err = ENOENT;
  if (folderFd_ >= 0) err = CreateUniqueFile(folderFd_, name, fd, &used_, maxNameBytes_);
  if (err == ENOENT || err == ENOTDIR) {
    err = CreateUniqueFile(rootFd_, name, fd, &used_, maxNameBytes_);
    usedRoot_ = true;
  }
  if (err) {
    ReleaseTrace("Error code:%d", err);
    return err;
  }
  GiveToInvokingUser(*fd);
  made_ = true;
  return 0;
}

int TreeFileTarget::Remove() {
  if (!made_) return ENOENT;
  const int err = RemoveFileAt(usedRoot_ ? rootFd_ : folderFd_, used_.c_str());
  if (!err) made_ = false;
  return err;
}
