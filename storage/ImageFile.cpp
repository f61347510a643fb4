/*
 * Finds and reads the files of a split image: the main file with its header and chunk table, the
 * part list, and one part at a time. The main file must be opened first, because its 512 header
 * bytes are kept and later answer the sector size, compression and counts. A chunk read then goes
 * in three steps: make its part the open one, take its extent from the table, read those bytes
 * from the part. File access goes through a source object, on disk by default, and the list is
 * parsed one line at a time both for opening parts and for listing the image's paths.
 */
#include "storage/ImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "platform/SafeFiles.h"

namespace {

// A line is read into this many bytes: 267 characters, CR, LF and the terminator.
constexpr unsigned kListLineBuffer = 270;

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(slash + 1) : std::string(path);
}

class CImageFolderSource final : public IImageFileSource {
 public:
  // A folder that does not open is not reported here: list and part lookups then fail, while the
  // main file is still tried by its path.
  explicit CImageFolderSource(const char* path) : path_(path), listName_(ImageListName(path)) {
    (void)OpenFolderOfPath(path, &folder_);
  }

  bool OpenMain(CFileHandle* out) override {
    int fd = -1;
    if (const int err = OpenRegularFileForRead(path_.c_str(), &fd)) {
      LogInfo("image %s: main file not opened: %s", path_.c_str(), std::strerror(err));
      return false;
    }
    return out->Attach(fd);
  }
  bool OpenList(CFileHandle* out) override { return OpenAt(listName_, out); }
  bool OpenPart(int part, const char* name, CFileHandle* out) override {
    if (!OpenAt(name, out)) {
      LogInfo("image %s: part %d \"%s\" not opened", path_.c_str(), part, name);
      return false;
    }
    return true;
  }
  bool MainExists() override {
    int fd = -1;
    if (OpenRegularFileForRead(path_.c_str(), &fd) != 0) return false;
    CFileHandle closer;
    closer.Attach(fd);
    return true;
  }
  bool ListExists() override { return folder_.IsOpen() && !listName_.empty() && IsRegularFileAt(folder_.fd(), listName_.c_str()); }
  bool PartExists(int, const char* name) override { return folder_.IsOpen() && IsRegularFileAt(folder_.fd(), name); }

 private:
  // Names are resolved against the folder handle taken at construction, so the list and the parts
  // come from one directory even if its path is renamed meanwhile.
  bool OpenAt(const std::string& name, CFileHandle* out) {
    if (!folder_.IsOpen() || name.empty()) return false;
    int fd = -1;
    if (OpenRegularFileForReadAt(folder_.fd(), name.c_str(), &fd) != 0) return false;
    return out->Attach(fd);
  }

  std::string path_;
  std::string listName_;
  DirHandle folder_;
};

}  // namespace

std::unique_ptr<IImageFileSource> MakeImageFolderSource(const char* path) {
  return std::make_unique<CImageFolderSource>(path);
}

std::string ImageListName(const char* mainPath) {
  std::string name = BaseName(mainPath);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // Only the last extension goes: "disk.v2.img" gives "disk.v2.kqp".
  name.resize(dot + 1);
  return name + "kqp";
}

ImageListLine ReadImageListLine(CFileHandle& list, std::string* name) {
  char line[kListLineBuffer];
  const unsigned got = list.ReadLine(line, sizeof line);
  if (got == 0) return ImageListLine::kEnd;
  const bool ended = line[got - 1] == '\n';
  size_t length = got;
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
  // A line whose end is not in reach is longer than any name the format holds; where its rest
  // begins cannot be told from a new line, so the list ends here.
  if (!ended && got == sizeof line - 1 && length > kImageMaxListLine) return ImageListLine::kEnd;
  // 268 characters and an LF just fit the buffer, so the line has ended and is only a bad name;
  // the lines after it keep their part numbers.
  if (length > kImageMaxListLine || std::memchr(line, '\0', length)) return ImageListLine::kBadName;
  // Both separators count, so "C:\img\a.002" gives "a.002", and a line ending in a separator
  // leaves an empty name.
  size_t start = length;
  while (start > 0 && line[start - 1] != '/' && line[start - 1] != '\\') --start;
  name->assign(line + start, length - start);
  if (name->empty() || *name == "." || *name == "..") return ImageListLine::kBadName;
  return ImageListLine::kName;
}

std::vector<std::string> ImageFilePaths(const char* mainPath) {
  std::vector<std::string> out{mainPath};
  const std::string listName = ImageListName(mainPath);
  CFileHandle list;
  if (listName.empty() || !MakeImageFolderSource(mainPath)->OpenList(&list)) return out;
  const char* slash = std::strrchr(mainPath, '/');
  const std::string folder = slash ? std::string(mainPath, static_cast<size_t>(slash - mainPath + 1)) : std::string();
  out.push_back(folder + listName);
  std::string name;
  // Lines past the most parts an image has name nothing the reader opens.
  for (int line = 0; line < kImageMaxParts; ++line) {
    const ImageListLine kind = ReadImageListLine(list, &name);
    if (kind == ImageListLine::kEnd) break;
    // A bad line is passed over but still uses up one of the part lines; a name listed twice is
    // returned once.
    if (kind == ImageListLine::kName && std::find(out.begin(), out.end(), folder + name) == out.end())
      out.push_back(folder + name);
  }
  return out;
}

CImageFile::CImageFile(const char* path, size_t length, std::unique_ptr<IImageFileSource> source)
    : m_source(std::move(source)) {
  // The array is zeroed and one byte longer than the most copied, so the path stays terminated.
  // The default source below is built from this copy, which must come first.
  if (path) std::memcpy(m_path, path, std::min(length, kImageMaxPath));
  if (!m_source) m_source = MakeImageFolderSource(m_path);
}

CImageFile::~CImageFile() = default;

bool CImageFile::OpenMainFile(int mode) {
  // Cleared before anything can fail: after a failed open the counts read as 0 and the sector size
  // as 512.
  std::memset(header_, 0, sizeof header_);
  m_sectorSize = -1;
  m_mainId = DriveFileId{};
  if (mode != 0 || !m_source->OpenMain(&m_mainFile)) return false;
  struct stat st;
  if (::fstat(m_mainFile.GetDescriptor(), &st) == 0 && S_ISREG(st.st_mode))
    m_mainId = DriveFileId{2, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // A short main file leaves the rest of the header zero, as if those fields were 0.
  ReadFromFile(header_, 0, static_cast<int>(sizeof header_), 0);
  return true;
}

// Values keep their sign, so a damaged count can come out negative and callers must check it
// before use.
int32_t CImageFile::HeaderInt(size_t offset) const {
  ByteReader r(header_, sizeof header_);
  uint32_t v = 0;
  if (!r.seek(offset) || !r.u32le(v)) return 0;
  return static_cast<int32_t>(v);
}

int CImageFile::GetSectorSize() {
  if (m_sectorSize > 0) return m_sectorSize;
  const int32_t s = HeaderInt(256);
  // Device sector sizes are powers of two; 1536 or 3072 are no more a sector size than 1000.
  m_sectorSize = (s == 512 || s == 1024 || s == 2048 || s == 4096) ? s : 512;
  return m_sectorSize;
}

void CImageFile::GetPartChunkCounts(int32_t* destination, int count) const {
  // The last possible count, i = 57, sits at 504 and ends at 508, where the chunk table's first
  // start value begins.
  for (int i = 0; i < count && i < kImageMaxParts; ++i) destination[i] = HeaderInt(276 + 4 * static_cast<size_t>(i));
}

bool CImageFile::GetChunkExtent(int64_t chunk, bool firstOfPart, uint64_t* offset, uint32_t* length) {
  if (!m_mainFile.IsOpen() || chunk < 0) return false;
  uint8_t entry[8] = {};
  // Two neighbouring entries are read at once. Chunk 3 reads at 520: the end of chunk 2, then its
  // own. Chunk 0 reads at 508, the header's last four bytes.
  const uint64_t at = kImageHeaderSize + 4 * static_cast<uint64_t>(chunk) - 4;
  if (ReadFromFile(entry, at, 8, 0) != 8) {
    LogInfo("image chunk %" PRId64 ": table entry unreadable", chunk);
    return false;
  }
  ByteReader r(entry, sizeof entry);
  uint32_t start = 0, end = 0;
  r.u32le(start);
  r.u32le(end);
  // The entry before belongs to the previous part's last chunk and is an offset in another file,
  // so it is no start here.
  if (firstOfPart) start = 0;
  if (end < start) {
    LogInfo("image chunk %" PRId64 ": end %" PRIu32 " below start %" PRIu32, chunk, end, start);
    return false;
  }
  *offset = kImageHeaderSize + static_cast<uint64_t>(start);
  *length = end - start;
  return true;
}

// May return fewer bytes than asked, and 0 when nothing could be read, so callers compare the
// result with length.
int CImageFile::ReadFromFile(void* destination, uint64_t offset, int length, int which) {
  CFileHandle& file = which == 0 ? m_mainFile : m_partFile;
  if (!file.IsOpen() || length <= 0 || !file.Seek(offset)) return 0;
  return file.Read(destination, length);
}

int CImageFile::OpenImagePart(int part) {
  if (part == m_openPart) return 1;
  if (part == failedPart_) return 0;
  m_partFile.Close();
  m_openPart = -1;
  std::string name;
  bool found = false;
  if (part >= 0 && m_source->OpenList(&m_listFile)) {
    // Lines vary in length, so the list is read from its top each time: part 2 takes three lines.
    // An unusable earlier line still counts as its part.
    for (int i = 0; i <= part; ++i) {
      const ImageListLine line = ReadImageListLine(m_listFile, &name);
      if (line == ImageListLine::kEnd) break;
      if (i == part) found = line == ImageListLine::kName;
    }
    m_listFile.Close();
  }
  if (!found) {
    LogInfo("image %s: the part list names no usable part %d", m_path, part);
  } else if (m_source->OpenPart(part, name.c_str(), &m_partFile)) {
    m_openPart = part;
    failedPart_ = -1;
    return 1;
  }
  // Only one failure is remembered: another part's failure replaces it and a successful open
  // clears it, after which the part is tried again.
  failedPart_ = part;
  return 0;
}
