/*
 * Creates recovered files and moves them to their final names. Open makes a temporary file in the
 * destination folder and hands its descriptor to the caller; Commit later renames it, and Remove
 * deletes it under whichever name it has by then. The state set on the way tells Commit and Remove
 * which folder and name hold the file, and both return ENOENT before a file was made. PathTarget
 * replaces what is at its path, while TreeFileTarget normally looks for a free name.
 */
#include "engine/RecoveryTargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"

namespace {

constexpr unsigned kMaxFileNumber = 999;

// attempt(name), then attempt of its numbered forms 000-999 while the name is taken (EEXIST);
// the name that worked goes to used.
template <typename Attempt>
int FirstFreeName(const std::string& name, std::string* used, size_t maxNameBytes, Attempt attempt) {
  int err = attempt(name);
  if (!err) *used = name;
  // Any error but EEXIST ends the search and is returned; so is EEXIST once the name and its 1000
  // numbered forms are all taken.
  for (unsigned n = 0; err == EEXIST && n <= kMaxFileNumber; ++n) {
    const std::string numbered = NumberedFileName(name, n, maxNameBytes);
    err = attempt(numbered);
    if (!err) *used = numbered;
  }
  return err;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsNameRefused(int err) { return err == EILSEQ || err == EINVAL || err == ENOENT; }

int PathTarget::Open(const char* suffix, int* fd) {
  opened_ = suffix ? path_ + suffix : path_;
  const std::string last = LastComponent(opened_);
  // The folder is opened once and kept, so Commit and Remove act in the same folder even if the
  // path leads elsewhere by then.
  if (givenFolder_ < 0 && !folder_.IsOpen())
    if (const int err = OpenFolderOfPath(opened_.c_str(), &folder_)) return err;
  struct stat st;
  if (::fstatat(Dir(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  int err = CreateTempFileBeside(Dir(), kPartFileStem, &temp_, fd);
  // An empty temp_ marks a file written in place: Commit then has nothing to rename, and Remove
  // goes by the file's own name.
  if (err == EACCES || err == EPERM) {
    // The user may overwrite the file, not add one beside it.
    temp_.clear();
    err = OpenFileForOverwriteAt(Dir(), last.c_str(), fd);
  }
  if (err) return err;
  GiveToInvokingUser(*fd);
  made_ = true;
  committed_ = false;
  return 0;
}

int PathTarget::Commit() {
  if (!made_) return ENOENT;
  // The caller chose the path (and confirmed replacing what is there).
  if (!temp_.empty())
    if (const int err = RenameAt(Dir(), temp_.c_str(), LastComponent(opened_).c_str(), true)) return err;
  committed_ = true;
  return 0;
}

int PathTarget::Remove() {
  if (!made_) return ENOENT;
  const bool underItsName = temp_.empty() || committed_;
  const int err = RemoveFileAt(Dir(), underItsName ? LastComponent(opened_).c_str() : temp_.c_str());
  if (!err) made_ = false;
  return err;
}

int PathTarget::FolderFd() {
  if (givenFolder_ < 0 && !folder_.IsOpen() && OpenFolderOfPath(path_.c_str(), &folder_) != 0) return -1;
  return Dir();
}

int CreateUniqueFile(int dirFd, const std::string& name, int* fd, std::string* used, size_t maxNameBytes) {
  return FirstFreeName(name, used, maxNameBytes, [&](const std::string& n) { return CreateFileAt(dirFd, n.c_str(), fd); });
}

int RenameToUniqueName(int dirFd, const char* from, const std::string& name, std::string* used, size_t maxNameBytes) {
  return FirstFreeName(name, used, maxNameBytes,
                       [&](const std::string& n) { return RenameAt(dirFd, from, n.c_str(), false); });
}

int TreeFileTarget::CreateNow() {
  int fd = -1;
  suffix_.clear();
  const int err = Create(&fd);
  if (!err) precreated_ = DirHandle(fd);
  return err;
}

int TreeFileTarget::Open(const char* suffix, int* fd) {
  if (!suffix && precreated_.IsOpen()) {
    *fd = precreated_.Release();
    return 0;
  }
  if (precreated_.IsOpen()) {
    // Made for the plain file, and a stream with a suffix is written instead.
    precreated_.Close();
    // Create below overwrites temp_, so the unused file has to be removed while its name is still
    // known.
    RemoveFileAt(Dir(), temp_.c_str());
    made_ = false;
  }
  suffix_ = suffix ? suffix : "";
  return Create(fd);
}

int TreeFileTarget::Commit() {
  // A second Commit after a success returns 0 and renames nothing.
  if (!made_ || committed_) return made_ ? 0 : ENOENT;
  if (!over_.empty() && suffix_.empty()) {
    // Over the earlier copy only while its name still holds it: nothing else there is replaced.
    int fd = -1;
    FileIdentity there;
    bool same = false;
    if (OpenRegularFileForReadAt(Dir(), over_.c_str(), &fd) == 0) {
      same = GetFileIdentity(fd, &there) == 0 && there == overIdentity_;
      ::close(fd);
    }
    // If this rename fails, or the name now holds another file, the code below picks a free name
    // instead.
    if (same && RenameAt(Dir(), temp_.c_str(), over_.c_str(), true) == 0) {
      used_ = over_;
      committed_ = true;
      return 0;
    }
  }
  const std::string name = suffix_.empty() ? name_ : FitNameComponent(name_, suffix_, maxNameBytes_);
  int err = RenameToUniqueName(Dir(), temp_.c_str(), name, &used_, maxNameBytes_);
  if (IsNameRefused(err)) {
    // Once, under the name's portable form: a name the file system stores nowhere is not
    // worth the file.
    const std::string portable = PortableNameComponent(name, maxNameBytes_);
    if (portable != name) {
      LogInfo("%s: %s refuses the name \"%s\" (%s); trying \"%s\"", __func__, Describe().c_str(), name.c_str(),
              std::strerror(err), portable.c_str());
      err = RenameToUniqueName(Dir(), temp_.c_str(), portable, &used_, maxNameBytes_);
      refused_ = err == 0;
    }
  }
  if (err) {
    ReleaseTrace("Error code:%d", err);
    used_.clear();
    return err;
  }
  committed_ = true;
  return 0;
}

int TreeFileTarget::HoldFolder(std::shared_ptr<DirHandle>* shared) {
  if (folderFd_ >= 0 && !heldFolder_) {
    if (shared && *shared) {
      heldFolder_ = *shared;
    } else {
      const int fd = ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errno;
      heldFolder_ = std::make_shared<DirHandle>(fd);
      if (shared) *shared = heldFolder_;
    }
    folderFd_ = heldFolder_->fd();
  }
  // The path is worked out now and kept as a string, because the callback may depend on where the
  // walk stands, which can change before the file is finished.
  const std::string path = folderPath_();
  folderPath_ = [path] { return path; };
  return 0;
}

int TreeFileTarget::ReopenWritten(const FileIdentity& identity, int* fd) {
  if (!made_ || committed_) return ENOENT;
  int f = -1;
  if (const int err = OpenRegularFileForReadAt(Dir(), temp_.c_str(), &f)) return err;
  FileIdentity there;
  // The name may have passed to another file since the first was closed, so the identity is taken
  // from the opened descriptor, not from the name.
  if (GetFileIdentity(f, &there) != 0 || !(there == identity)) {
    ::close(f);
    return ESTALE;
  }
  *fd = f;
  return 0;
}

std::string TreeFileTarget::Describe() const {
  const bool inRoot = usedRoot_ || folderFd_ < 0;
  // used_ already includes the suffix, so suffix_ is appended only while the file has no name of
  // its own.
  const std::string& name = used_.empty() ? name_ : used_;
  return (inRoot ? rootPath_ : folderPath_()) + "/" + name + (used_.empty() ? suffix_ : std::string());
}

int TreeFileTarget::Create(int* fd) {
  // Starting from ENOENT sends a target without a folder straight to the root. Other failures in
  // the folder, such as ENOSPC, are returned without trying the root.
  int err = ENOENT;
  usedRoot_ = false;
  if (folderFd_ >= 0) err = CreateTempFileBeside(folderFd_, kPartFileStem, &temp_, fd);
  if (err == ENOENT || err == ENOTDIR) {
    err = CreateTempFileBeside(rootFd_, kPartFileStem, &temp_, fd);
    // From here Dir() gives the root, so Commit and Remove look where the temporary file really
    // is.
    usedRoot_ = true;
  }
  if (err) {
    ReleaseTrace("Error code:%d", err);
    return err;
  }
  GiveToInvokingUser(*fd);
  made_ = true;
  committed_ = false;
  used_.clear();
  return 0;
}

int TreeFileTarget::Remove() {
  if (!made_) return ENOENT;
  const int err = RemoveFileAt(Dir(), committed_ ? used_.c_str() : temp_.c_str());
  if (!err) made_ = false;
  return err;
}
