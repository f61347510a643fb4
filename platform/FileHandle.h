#pragma once
// Owner of one open file descriptor: open by mode, seek, size, position, read, write, flush,
// and the line reader and writer of the part-list text files of split images.
//
// No operation throws or logs; each reports failure through its result. Operations on a closed
// handle do nothing and report failure (0, false or all ones). One object serves one thread at
// a time.

#include <cstdint>

class CFileHandle {
 public:
  // Open modes:
  //   0 read an existing file            3 read and write, created or truncated
  //   1 write an existing file           4 read and write, created when missing
  //   2 read and write an existing file
  CFileHandle();
  CFileHandle(const char* path, int mode);
  ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // Closes any open file first; false (and closed) for a mode outside 0-4 or a failed open.
  // The path is taken as UTF-8 bytes as given. New files get 0644 under the umask.
  bool Open(const char* path, int mode);
  // Takes ownership of an already open descriptor (closing any open file first), so that files
  // opened with openat(O_CREAT|O_EXCL|O_NOFOLLOW) can be written through this class. False for
  // a negative descriptor.
  bool Attach(int fd);
  // Gives up ownership: answers the descriptor (-1 when closed) and leaves the handle closed.
  int Detach();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int GetDescriptor() const { return fd_; }

  // Offset from the start of the file; false when closed or when the offset is beyond what the
  // system can seek to.
  bool Seek(uint64_t offset);
  void SeekToBegin();
  void SeekToEnd();
  // Current position; all ones when closed or on failure.
  uint64_t Tell();
  bool GetSize(uint64_t* out);

  // Bytes read (0 when closed, at the end of the file, on failure or for count <= 0). Loops over
  // interrupted and short reads until count bytes or the end of the file.
  int Read(void* buffer, int count);
  // True only when all count bytes were written; false when closed or for a negative count.
  bool Write(const void* buffer, int count);
  bool Flush();

  // Reads one line, one byte at a time, keeping the '\n'. At most length - 1 bytes are read so
  // that the terminating 0 always fits in a buffer of length bytes; a length below 2 reads
  // nothing. Returns the count of bytes read (the '\n' included), 0 with the buffer untouched
  // when nothing could be read.
  unsigned ReadLine(char* buffer, unsigned length);
  // Writes length bytes of text and then CR LF unless the text already ends with CR LF. An
  // empty text writes nothing and answers true.
  bool WriteLine(const char* text, unsigned length);

 private:
  int fd_ = -1;
};
