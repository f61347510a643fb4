#pragma once
// Where a recovered file is created: a path the caller chose, or a unique name in a folder of a
// tree walk. Names never choose where a byte lands: files are made relative to an open folder
// with O_EXCL|O_NOFOLLOW.

#include <functional>
#include <string>

#include "platform/SafeFiles.h"
#include "platform/SafeName.h"

class RecoveryTarget {
 public:
  virtual ~RecoveryTarget() = default;
  // Creates or opens the file (with the suffix added to its name when given, for the raw stream
  // of an encrypted file); 0 or an errno value.
  virtual int Open(const char* suffix, int* fd) = 0;
  // For log lines.
  virtual std::string Describe() const = 0;
  // Removes the file Open made (a write into it failed); 0 or an errno value.
  virtual int Remove() = 0;
  // A descriptor on the file system the file goes to (for the cause of a failure); -1 if none.
  virtual int FolderFd() = 0;
};

// A path the caller chose (the preview's temporary file, the one-file save dialog).
class PathTarget final : public RecoveryTarget {
 public:
  explicit PathTarget(std::string path) : path_(std::move(path)) {}
  // The last component of path made in the open folder folderFd (the caller's; -1: by path), the
  // rest of path only naming it in reports.
  PathTarget(int folderFd, std::string path) : path_(std::move(path)), givenFolder_(folderFd) {}
  int Open(const char* suffix, int* fd) override;
  std::string Describe() const override { return path_; }
  int Remove() override;
  int FolderFd() override;

 private:
  std::string path_;
  std::string opened_;  // the path Open made, suffix included
  DirHandle folder_;    // opened by FolderFd
  int givenFolder_ = -1;
};

// name in dir; when taken, its numbered forms 000-999, each at most maxNameBytes long. The name
// used goes to used.
int CreateUniqueFile(int dirFd, const std::string& name, int* fd, std::string* used,
                     size_t maxNameBytes = kMaxNameComponentBytes);

// A file of a tree walk: a unique name in its folder, or in the destination folder when its
// folder has gone (or was never made).
class TreeFileTarget final : public RecoveryTarget {
 public:
  // folderPath is asked only for log lines (building it costs the depth of the folder).
  // maxNameBytes: the destination's name limit (numbered and suffixed forms are cut to it).
  TreeFileTarget(int folderFd, int rootFd, std::string safeName, std::function<std::string()> folderPath,
                 std::string rootPath, size_t maxNameBytes = kMaxNameComponentBytes)
      : folderFd_(folderFd), rootFd_(rootFd), name_(std::move(safeName)), folderPath_(std::move(folderPath)),
        rootPath_(std::move(rootPath)), maxNameBytes_(maxNameBytes) {}
  // Creates the plain file ahead of the data (so that a cancel right after leaves it, empty).
  int CreateNow();
  int Open(const char* suffix, int* fd) override;
  std::string Describe() const override;
  int Remove() override;
  int FolderFd() override { return folderFd_ >= 0 ? folderFd_ : rootFd_; }
  // Whether a file made by this target is still there.
  bool Made() const { return made_; }

 private:
  int Create(const std::string& name, int* fd);

  int folderFd_;
  int rootFd_;
  std::string name_;
  std::function<std::string()> folderPath_;
  std::string rootPath_;
  size_t maxNameBytes_;
  std::string used_;
  bool usedRoot_ = false;
  bool made_ = false;
  DirHandle precreated_;  // an owned file descriptor until the writer takes it
};
