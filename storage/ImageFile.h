#pragma once
// The files of a split, compressed disk image: the main file (header and chunk table), the part
// list and the part that is open at the moment.
//
// Main file header (512 bytes, little-endian):
//   0    256 bytes  name of the imaged source, NUL-terminated (not used when reading)
//   256  i32        sector size: 512, 1024, 2048 or 4096; any other value means 512
//   260  i32        compression: 1 bzip2, 2 zlib, 3 LZMA; any other value: chunks stored raw
//   264  4 bytes    not interpreted
//   268  i32        part count, 0 to 58 (the per-part counts must fit below offset 508)
//   272  i32        chunk count; a chunk is 256 sectors
//   276  4 x parts  chunks held by each part, in part order (i32 each)
//   508  u32        0: the start of chunk 0
// Chunk table, right after the header: the u32 at 512 + 4 x c is the end of chunk c's data in
// its part, the u32 before it its start; the first chunk of each part starts at 0. A chunk's
// stored bytes are bytes 512 + start up to 512 + end of its part file (the first 512 bytes of
// a part are not read).
//
// Part list: the main file's name up to its last dot, plus "kqp"; one part per line, line i
// naming part i, CR LF (LF alone and a last line without an end are taken too), at most 267
// characters a line. Only the last component of a line counts (after its final '/' or '\'):
// parts are always looked up in the main file's folder, so a list written on another machine
// still finds its parts beside the main file, and no list can send the reader anywhere else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DriveIo.h"
#include "platform/FileHandle.h"

inline constexpr size_t kImageHeaderSize = 512;
inline constexpr int kImageMaxParts = 58;
inline constexpr int kImageSectorsPerChunk = 256;
// Longest main path taken, in bytes; a longer one is refused, never cut.
inline constexpr size_t kImageMaxPath = 259;
// Longest part-list line, in characters before its line end.
inline constexpr size_t kImageMaxListLine = 267;

// Where the files of an image come from. The image's own folder serves them on disk; tests and
// the fuzz entry point serve them from memory. Each call gives a handle of its own, so
// IsImageComplete can run beside a read.
class IImageFileSource {
 public:
  virtual ~IImageFileSource() = default;
  virtual bool OpenMain(CFileHandle* out) = 0;
  virtual bool OpenList(CFileHandle* out) = 0;
  // name: the last component of line `part` of the list; never "", "." or "..".
  virtual bool OpenPart(int part, const char* name, CFileHandle* out) = 0;
  // Whether the main file, the list and a part are there as regular files.
  virtual bool MainExists() = 0;
  virtual bool ListExists() = 0;
  virtual bool PartExists(int part, const char* name) = 0;
};

// The files of the image at path: the main file itself (the user chose it: a symlink to it is
// followed), the list and the parts by name in the main file's folder, never through a
// symlink, and only regular files (a FIFO or a device node in the folder is refused at once).
std::unique_ptr<IImageFileSource> MakeImageFolderSource(const char* path);

// The list's name for a main file name: up to and including its last dot, then "kqp". Empty
// when the name (after its last '/') has no dot.
std::string ImageListName(const char* mainPath);

// Every file the image whose main file is mainPath is read from: the main file, and where a part
// list lies beside it, the list and each part it names, in the main file's folder (as the reader
// finds them, whether they are there or not). For a plain image file, the file alone.
std::vector<std::string> ImageFilePaths(const char* mainPath);

// One line of a part list read from the list's current position.
enum class ImageListLine {
  kName,     // a usable part name
  kBadName,  // the line is there but names nothing usable ("", ".", "..", too long, a NUL)
  kEnd,      // no further line: the list ends (also after a line without an end in reach)
};
ImageListLine ReadImageListLine(CFileHandle& list, std::string* name);

class CImageFile {
 public:
  // source: null for the files on disk beside path.
  CImageFile(const char* path, size_t length, std::unique_ptr<IImageFileSource> source = nullptr);
  ~CImageFile();
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  // Opens the main file and reads its header; only mode 0 (read) exists for images.
  bool OpenMainFile(int mode);
  bool IsMainOpen() const { return m_mainFile.IsOpen(); }
  // The main file's length in bytes; false when it is not open or cannot be told.
  bool GetMainSize(uint64_t* out) { return m_mainFile.IsOpen() && m_mainFile.GetSize(out); }
  // The header's sector size when it is 512, 1024, 2048 or 4096, else 512.
  int GetSectorSize();
  int GetCompressionType() const { return HeaderInt(260); }
  int GetPartCount() const { return HeaderInt(268); }
  int GetChunkCount() const { return HeaderInt(272); }
  // count per-part chunk counts from offset 276; count must be within 0..kImageMaxParts.
  void GetPartChunkCounts(int32_t* destination, int count) const;

  // The stored bytes of chunk c: their offset in its part file and their length. The first
  // chunk of a part starts at 0; any other chunk ends at or after the end of the chunk before
  // it. False (with a log line) for an unreadable table entry or an end below the start.
  bool GetChunkExtent(int64_t chunk, bool firstOfPart, uint64_t* offset, uint32_t* length);
  // Reads length bytes at offset of the main file (which 0) or the open part (which 1).
  int ReadFromFile(void* destination, uint64_t offset, int length, int which);
  // Makes part the open part; 1, or 0 when the list has no usable line for it or the file
  // cannot be opened (no part is open then).
  int OpenImagePart(int part);

  const char* GetPath() const { return m_path; }
  IImageFileSource* Source() { return m_source.get(); }
  // The main file as it was opened (a regular file's device and inode): what is read, whatever
  // its name has become since. Kind 0 when it is not open or is no file on a disk.
  DriveFileId MainFileId() const { return m_mainId; }

 private:
  int32_t HeaderInt(size_t offset) const;

  CFileHandle m_partFile;
  CFileHandle m_mainFile;
  DriveFileId m_mainId;
  char m_path[kImageMaxPath + 1] = {};
  CFileHandle m_listFile;
  int m_openPart = -1;
  int m_sectorSize = -1;
  std::unique_ptr<IImageFileSource> m_source;
  uint8_t header_[kImageHeaderSize] = {};
  // The part whose open failed last: not tried again for each of its chunks.
  int failedPart_ = -1;
};
