#pragma once
// Temporary files for the preview: the browser recovers a found file into one of these before it
// shows it. All of them live in one private folder (mkdtemp, 0700) made on first use in $TMPDIR or
// the system's temporary folder, so no other user can see, replace or plant a name there; the
// folder and whatever is left in it go at the end of the process.

#include <mutex>
#include <string>

class CTempPathNameSignle {
 public:
  // The process's instance, made on first use and destroyed at exit.
  static CTempPathNameSignle* Instance();

  // baseFolder: where the private folder is made; "" for $TMPDIR, else the system's.
  explicit CTempPathNameSignle(std::string baseFolder = "");
  virtual ~CTempPathNameSignle();
  CTempPathNameSignle(const CTempPathNameSignle&) = delete;
  CTempPathNameSignle& operator=(const CTempPathNameSignle&) = delete;

  // A new name "<folder>/~@!<n>.tmp"; neither it nor its ".doc" and ".xls" forms exist when it
  // is returned. "" when the private folder cannot be made.
  std::string NewTempFileName();
  // A new name as above, made at once as an empty file of ours (O_EXCL, 0600), so that a writer
  // only ever truncates our own file. "" when it cannot be made.
  std::string NewTempFile();
  // Deletes name and its ".doc" and ".xls" forms (only the name's own extension changes).
  // Names outside the private folder are left alone.
  void DeleteTempFiles(const std::string& name);
  // The private folder without a trailing '/', "" until the first name is made.
  std::string Folder() const;

 private:
  bool MakeFolderLocked();
  void DeleteLocked(const std::string& name);
  void RemoveFolderLocked();

  mutable std::mutex mutex_;
  std::string base_;
  std::string folder_;
  int folderFd_ = -1;
  unsigned next_ = 1;
  std::string lastName;
};
