#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Log.h"

namespace {

constexpr const char kPrefix[] = "~@!";
constexpr const char kFolderPattern[] = "/selvo-preview-XXXXXX";
// Past this many taken names something else is wrong; the caller gets "".
constexpr unsigned kMaxAttempts = 100000;

bool ExistsAt(int dirFd, const std::string& leaf) {
  struct stat st {};
  return ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The name and the forms deleted with it: "a.tmp" also "a.doc" and "a.xls"; "a.doc" also
// "a.xls". Only the last extension of the leaf changes, never a folder's name.
std::vector<std::string> FormsOf(const std::string& leaf) {
  std::vector<std::string> forms{leaf};
  const size_t dot = leaf.rfind('.');
  if (dot == std::string::npos) return forms;
  const std::string stem = leaf.substr(0, dot);
  const std::string ext = leaf.substr(dot);
  if (ext == ".tmp") {
    forms.push_back(stem + ".doc");
    forms.push_back(stem + ".xls");
  } else if (ext == ".doc") {
    forms.push_back(stem + ".xls");
  }
  return forms;
}

}  // namespace

CTempPathNameSignle* CTempPathNameSignle::Instance() {
  static CTempPathNameSignle instance;
  return &instance;
}

CTempPathNameSignle::CTempPathNameSignle(std::string baseFolder) : base_(std::move(baseFolder)) {}

CTempPathNameSignle::~CTempPathNameSignle() {
  std::lock_guard<std::mutex> lock(mutex_);
  DeleteLocked(lastName);
  RemoveFolderLocked();
}

std::string CTempPathNameSignle::Folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

bool CTempPathNameSignle::MakeFolderLocked() {
  if (folderFd_ >= 0) return true;
  std::string base = base_;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp && *tmp == '/') ? tmp : "/tmp";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + kFolderPattern;
  if (!::mkdtemp(pattern.data())) {
    LogError("%s: cannot make a private folder in %s", __func__, base.c_str());
    return false;
  }
  const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::rmdir(pattern.c_str());
    return false;
  }
  folder_ = pattern;
  folderFd_ = fd;
  return true;
}

std::string CTempPathNameSignle::NewTempFileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!MakeFolderLocked()) return std::string();
  for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string leaf = kPrefix + std::to_string(next_++) + ".tmp";
    bool taken = false;
    for (const std::string& form : FormsOf(leaf)) taken = taken || ExistsAt(folderFd_, form);
    if (taken) continue;
    // Only this process writes in the folder, so a free name stays free until the caller makes it.
    lastName = folder_ + "/" + leaf;
    return lastName;
  }
  return std::string();
}

std::string CTempPathNameSignle::NewTempFile() {
  const std::string path = NewTempFileName();
  if (path.empty()) return path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

void CTempPathNameSignle::DeleteTempFiles(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeleteLocked(name);
}

void CTempPathNameSignle::DeleteLocked(const std::string& name) {
  if (name.empty() || folderFd_ < 0) return;
  // Only a name directly inside the private folder: a name from anywhere else is not ours.
  if (name.size() <= folder_.size() + 1 || name.compare(0, folder_.size(), folder_) != 0 ||
      name[folder_.size()] != '/')
    return;
  const std::string leaf = name.substr(folder_.size() + 1);
  if (leaf.find('/') != std::string::npos || leaf == "." || leaf == "..") return;
  for (const std::string& form : FormsOf(leaf)) (void)::unlinkat(folderFd_, form.c_str(), 0);
}

void CTempPathNameSignle::RemoveFolderLocked() {
  if (folderFd_ < 0) return;
  // Earlier names that their callers did not delete go too: nothing else lives in the folder.
  const int listFd = ::dup(folderFd_);
  if (listFd >= 0) {
    if (DIR* dir = ::fdopendir(listFd)) {
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(dir);
      for (const std::string& n : names) {
        if (::unlinkat(folderFd_, n.c_str(), 0) != 0)
          (void)::unlinkat(folderFd_, n.c_str(), AT_REMOVEDIR);
      }
    } else {
      ::close(listFd);
    }
  }
  ::close(folderFd_);
  folderFd_ = -1;
  ::rmdir(folder_.c_str());
  folder_.clear();
}
