#pragma once
// Where a recovered file is created: a path the caller chose, or a unique name in a folder of a
// tree walk. Names never choose where a byte lands: files are made relative to an open folder
// with O_EXCL|O_NOFOLLOW.
//
// A file is written under a temporary name beside where it belongs (".selvo-part.XXXXXX") and
// gets its own name only once it is whole (Commit): a run killed or cut off by a power failure
// leaves no cut file under a real name that a user could take for the file.

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "platform/SafeFiles.h"
#include "platform/SafeName.h"

// The stem of the temporary names: ".selvo-part.XXXXXX".
inline constexpr const char* kPartFileStem = "selvo-part";

class RecoveryTarget {
 public:
  virtual ~RecoveryTarget() = default;
  // Creates the file under its temporary name (its own name gets the suffix when given, for the
  // raw stream of an encrypted file); 0 or an errno value.
  virtual int Open(const char* suffix, int* fd) = 0;
  // Gives the file Open made its own name, once all of it is written (its times set, closed);
  // 0 or an errno value, the file still under its temporary name then.
  virtual int Commit() = 0;
  // For log lines: where the file is (or is to be) written.
  virtual std::string Describe() const = 0;
  // Removes the file Open made (under whichever name it has); 0 or an errno value.
  virtual int Remove() = 0;
  // A descriptor on the file system the file goes to (for the cause of a failure); -1 if none.
  virtual int FolderFd() = 0;
  // Whether the file's bytes must be on the destination's disk before it takes its own name (a
  // user's recovery: a drive pulled once it is told "completed" must keep whole files), or may
  // stay in the page cache (a scratch copy made to be shown).
  virtual bool Durable() const { return true; }
  // Opens the file Open made, under its temporary name, for reading (to flush it once it was
  // closed); ESTALE when that name no longer holds the file identity names. 0 or an errno value.
  virtual int ReopenWritten(const FileIdentity& /*identity*/, int* /*fd*/) { return ENOTSUP; }
};

// A path the caller chose (the preview's temporary file, the one-file save dialog): what is
// there is replaced only by the whole file. A symlink at the path is refused (ELOOP). Where its
// folder takes no new file (a file the user may overwrite in a folder they may not write), the
// file is written in place.
class PathTarget final : public RecoveryTarget {
 public:
  explicit PathTarget(std::string path) : path_(std::move(path)) {}
  // The last component of path made in the open folder folderFd (the caller's; -1: by path), the
  // rest of path only naming it in reports. Without durable, nothing is flushed (a scratch copy).
  PathTarget(int folderFd, std::string path, bool durable = true)
      : path_(std::move(path)), givenFolder_(folderFd), durable_(durable) {}
  int Open(const char* suffix, int* fd) override;
  int Commit() override;
  std::string Describe() const override { return opened_.empty() ? path_ : opened_; }
  int Remove() override;
  int FolderFd() override;
  bool Durable() const override { return durable_; }

 private:
  std::string path_;
  // The folder the file is made in: the caller's, or the one opened from path_.
  int Dir() const { return givenFolder_ >= 0 ? givenFolder_ : folder_.fd(); }

  std::string opened_;  // the path Open is to make, suffix included
  std::string temp_;    // its temporary name in Dir(); empty when written in place
  bool made_ = false;
  bool committed_ = false;
  DirHandle folder_;    // the folder of path_, when no folder was given
  int givenFolder_ = -1;
  bool durable_ = true;
};

// name in dir; when taken, its numbered forms 000-999, each at most maxNameBytes long. The name
// used goes to used.
int CreateUniqueFile(int dirFd, const std::string& name, int* fd, std::string* used,
                     size_t maxNameBytes = kMaxNameComponentBytes);
// Renames from in dir to name, or when taken to its numbered forms 000-999 (never over anything
// there). The name used goes to used.
int RenameToUniqueName(int dirFd, const char* from, const std::string& name, std::string* used,
                       size_t maxNameBytes = kMaxNameComponentBytes);
// Whether a create or rename into an open folder may have failed because the destination's file
// system refuses the name itself: EILSEQ (bytes it cannot store), EINVAL (characters it forbids:
// vfat, ntfs-3g with windows_names) or ENOENT (how exfat-fuse says the latter). The name's
// portable form may pass; where the folder itself was gone, the retry fails the same way.
bool IsNameRefused(int err);

// A file of a tree walk: a unique name in its folder, or in the destination folder when its
// folder has gone (or was never made). A name the destination's file system refuses is given
// its portable form (PortableNameComponent) once.
class TreeFileTarget final : public RecoveryTarget {
 public:
  // folderPath is asked only for log lines (building it costs the depth of the folder).
  // maxNameBytes: the destination's name limit (numbered and suffixed forms are cut to it).
  TreeFileTarget(int folderFd, int rootFd, std::string safeName, std::function<std::string()> folderPath,
                 std::string rootPath, size_t maxNameBytes = kMaxNameComponentBytes)
      : folderFd_(folderFd), rootFd_(rootFd), name_(std::move(safeName)), folderPath_(std::move(folderPath)),
        rootPath_(std::move(rootPath)), maxNameBytes_(maxNameBytes) {}
  // Creates the plain file's temporary file ahead of the data (whether the folder takes a file
  // is known before the file is announced).
  int CreateNow();
  int Open(const char* suffix, int* fd) override;
  int Commit() override;
  std::string Describe() const override;
  int Remove() override;
  int FolderFd() override { return folderFd_ >= 0 ? folderFd_ : rootFd_; }
  int ReopenWritten(const FileIdentity& identity, int* fd) override;
  // Whether a file made by this target is still there.
  bool Made() const { return made_; }
  // Whether that file has its own name (Commit succeeded).
  bool Committed() const { return committed_; }
  // Whether the destination refused the name, and the file got the name's portable form.
  bool NameRefused() const { return refused_; }
  // Keeps what the file's folder is (a descriptor of it, its path for log lines) past the walk's
  // stay in it, for a file finished later; 0 or an errno value. shared: a descriptor of the same
  // folder that other waiting files hold, taken when set, else set to the one made here.
  int HoldFolder(std::shared_ptr<DirHandle>* shared = nullptr);
  // The file's own name once committed, and whether it went to the destination folder (its own
  // folder was gone or never made).
  const std::string& UsedName() const { return used_; }
  bool InRoot() const { return usedRoot_ || folderFd_ < 0; }
  // A later copy of a file written before: Commit gives it that file's name, over that file,
  // while the name still holds the very file (its device and inode); otherwise it commits as
  // any other.
  void CommitOver(std::string name, const FileIdentity& earlier) {
    over_ = std::move(name);
    overIdentity_ = earlier;
  }

 private:
  int Create(int* fd);
  int Dir() const { return usedRoot_ ? rootFd_ : folderFd_; }

  int folderFd_;
  int rootFd_;
  std::string name_;
  std::function<std::string()> folderPath_;
  std::string rootPath_;
  size_t maxNameBytes_;
  std::string suffix_;  // of the file Open made
  std::string temp_;    // its temporary name
  std::string used_;    // its own name, once committed
  bool usedRoot_ = false;
  bool made_ = false;
  bool committed_ = false;
  bool refused_ = false;
  DirHandle precreated_;  // an owned file descriptor until the writer takes it
  std::shared_ptr<DirHandle> heldFolder_;  // folderFd_'s copy, once HoldFolder took one
  std::string over_;      // CommitOver's
  FileIdentity overIdentity_;
};
