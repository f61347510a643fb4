#pragma once
// Creating recovered files and folders without ever following a name out of the chosen folder.
//
// The user's destination is opened once as a directory (the symlinks of its existing part are
// followed: the user chose the path); what is missing of it is made below that open folder, and
// the open folder is what callers judge and write into. Below it everything is relative to open
// directory descriptors: folders are made with mkdirat and reopened O_DIRECTORY|O_NOFOLLOW, files are
// created O_CREAT|O_EXCL|O_NOFOLLOW, so a symlink planted at a name is never followed and an
// existing file is never truncated. Modes are 0777 for folders and 0666 for files, under the
// umask. Results are 0 or an errno value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An owned directory descriptor.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  ~DirHandle() { Close(); }
  DirHandle(DirHandle&& other) noexcept : fd_(other.Release()) {}
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close();

 private:
  int fd_ = -1;
};

// Makes every missing folder of path and opens the last one: OpenNearestFolder, then
// MakeFoldersAt.
int MakePathAndOpenDir(const std::string& path, DirHandle* out);
// The folder path names, or where it does not exist yet the nearest existing folder above it,
// opened as a directory; symlinks of that existing part are followed (the user chose the path).
// The names still to be made below it go to missing, in order.
int OpenNearestFolder(const std::string& path, DirHandle* out, std::vector<std::string>* missing);
// Makes each of names in turn below the open folder dir (one that exists is taken, never through
// a symlink) and opens the last; dir itself (a new descriptor) when there is none. "." is passed
// over; ".." or a '/' is EINVAL. Every folder must lie on dir's own file system (EXDEV: something
// was mounted there), so what was judged of dir holds for what is written below it.
int MakeFoldersAt(int dirFd, const std::vector<std::string>& names, DirHandle* out);
// mkdirat(dir, name, 0777). The caller hands the folder on (GiveToInvokingUser) once opened.
int MakeDirAt(int dirFd, const char* name);
// The longest name in bytes the file system of the open folder dir takes (its NAME_MAX), at most
// 255; 255 when it does not say.
size_t MaxNameBytesAt(int dirFd);
// The folder name in dir, never through a symlink.
int OpenDirAt(int dirFd, const char* name, DirHandle* out);
// The folder that holds the open folder dir ("..").
int OpenParentDir(int dirFd, DirHandle* out);
// A new file name in dir, opened for reading and writing; EEXIST when anything (a symlink too) is there.
int CreateFileAt(int dirFd, const char* name, int* fd);
// Replacing a saved file without ever costing the older one: the new content goes to a fresh
// ".<name>.XXXXXX" beside it (O_CREAT|O_EXCL|O_NOFOLLOW, read and write), is synced and closed,
// and only then renamed over the name. The rename replaces a symlink at the name instead of
// following it.
int CreateTempFileBeside(int dirFd, const char* name, std::string* tempName, int* fd);
// fsync and close; the descriptor is closed whatever the result.
int SyncAndCloseFile(int fd);
// syncfs of the file system fd lies on: what it holds in memory goes to its disk. 0 (also for no
// descriptor) or an errno value: the write errors met since fd was opened are reported there.
int SyncFileSystemOf(int fd);
// renameat(dir, tempName, dir, name), then the folder is synced.
int ReplaceFileAt(int dirFd, const char* tempName, const char* name);
// Renames from to name, both in dir, without syncing anything. With replace, whatever is at name
// (a symlink too, never followed) is replaced. Without it, anything at name makes it EEXIST;
// where the file system cannot rename without replacing (FUSE, vfat), name is looked up first,
// so only a file made there between the look-up and the rename could be replaced.
int RenameAt(int dirFd, const char* from, const char* name, bool replace);
// Removes the file name in dir (never what a symlink there points at); 0 or an errno value.
int RemoveFileAt(int dirFd, const char* name);
// Removes the folder name in dir when it is empty; 0 or an errno value (ENOTEMPTY when not).
int RemoveEmptyDirAt(int dirFd, const char* name);
// Opens path for writing (and reading where the file allows), created when missing and
// truncated; a symlink as last component is refused (ELOOP). For a path the user chose, whose
// owner confirmed an overwrite.
int OpenFileForOverwrite(const char* path, int* fd);
// The same for name in the open folder dir.
int OpenFileForOverwriteAt(int dirFd, const char* name, int* fd);

// Opening files of an image for reading. Nothing here ever blocks on a FIFO or a device node:
// the open is O_NONBLOCK, only a regular file (fstat) is kept, and O_NONBLOCK is cleared before
// the descriptor is handed out. EINVAL for anything but a regular file.
//
// A path the user chose; symlinks are followed.
int OpenRegularFileForRead(const char* path, int* fd);
// A name in dir, never through a symlink (ELOOP).
int OpenRegularFileForReadAt(int dirFd, const char* name, int* fd);
// The folder that holds path (the part before its last '/', "." without one), opened
// O_DIRECTORY|O_PATH: good only as the base of the *At calls.
int OpenFolderOfPath(const char* path, DirHandle* out);
// True when name in dir is a regular file itself (a symlink is not followed).
bool IsRegularFileAt(int dirFd, const char* name);

// Device and inode of an open file, to recognise a folder when it is reopened.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
int GetFileIdentity(int fd, FileIdentity* out);

// Permission bits (mode & 07777) and size in bytes of an open file.
struct FileStatus {
  uint32_t permissions = 0;
  uint64_t size = 0;
};
int GetFileStatus(int fd, FileStatus* out);

// The entry names of a folder, without "." and "..", in the order the system lists them (which
// is not stable: callers sort). 0 or an errno value; names is emptied first.
int ListFolderEntries(const char* path, std::vector<std::string>* names);

// Sets the modification and access times of an open file from FILETIME values (100 ns since
// 1601 UTC); a time whose flag is false is left as it is.
int SetFileTimesFromFiletime(int fd, bool setModification, uint64_t modification, bool setAccess, uint64_t access);
// A FILETIME as seconds and nanoseconds since 1970 (floor division: times before 1970 have a
// negative second and a nanosecond part in 0..999999999).
void FiletimeToUnix(uint64_t filetime, int64_t* seconds, long* nanoseconds);

// Sets the length of an open file (extends with a hole or cuts).
int SetFileLength(int fd, uint64_t length);
// Writes all bytes, looping over short writes and EINTR.
int WriteAll(int fd, const void* data, size_t size);
// Moves the file position forward by n bytes without writing (a hole unless later written).
int SkipForward(int fd, uint64_t n);

// Who owns what a writer creates. Running as root on behalf of a user, files made in that
// user's own folder are theirs; made anywhere else (another user's folder, a system folder, a
// removable disk mounted by root) they stay root's, so the user gains nothing by choosing it.
enum class CreatedOwner {
  Keep,          // the creating process (root)
  InvokingUser,  // the user who ran the program as root
};

// InvokingUser when folder (followed through symlinks) is owned by the invoking user and root
// runs on their behalf; Keep otherwise, also when the folder cannot be examined.
CreatedOwner OwnerForFolder(const std::string& folder);
// The same for an open folder (the one written into); Keep for -1.
CreatedOwner OwnerForFolderAt(int dirFd);

// The policy of the calling thread while the scope lives (Keep outside every scope). Writers
// install the policy their caller passed on the thread that creates the files.
class ScopedCreatedOwner {
 public:
  explicit ScopedCreatedOwner(CreatedOwner owner);
  ~ScopedCreatedOwner();
  ScopedCreatedOwner(const ScopedCreatedOwner&) = delete;
  ScopedCreatedOwner& operator=(const ScopedCreatedOwner&) = delete;

 private:
  CreatedOwner previous_;
};

// Under the thread's policy InvokingUser, and running as root on behalf of a user (SUDO_UID /
// PKEXEC_UID, with SUDO_GID or that user's group), the file or folder is given to that user.
// Nothing otherwise.
void GiveToInvokingUser(int fd);
// As above for a folder named in dir (used right after mkdirat).
void GiveToInvokingUserAt(int dirFd, const char* name);
