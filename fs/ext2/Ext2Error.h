#pragma once
// What goes wrong while an Ext2/Ext3 file system is read, and the error log the searches write
// it to. Every failure is an exception derived from std::exception; the searches catch them
// around each walk and never let one end a scan.

#include <exception>
#include <stdexcept>
#include <string>

// The superblock fails its test or the file system does not fit the device. The message says
// which, when a reason is known.
class CExt2BadSuperBlock : public std::runtime_error {
 public:
  explicit CExt2BadSuperBlock(const std::string& why = "bad superblock") : std::runtime_error(why) {}
};

// No usable group-descriptor table (also: an inode looked up on a reader opened for its
// superblock only).
class CExt2BadGroupDescriptor : public std::runtime_error {
 public:
  explicit CExt2BadGroupDescriptor(const std::string& why = "no usable group descriptor table")
      : std::runtime_error(why) {}
};

class CExt2ReadSectorError : public std::runtime_error {
 public:
  explicit CExt2ReadSectorError(const std::string& why = "sector read failed") : std::runtime_error(why) {}
};

// A processor fault turned into an exception. Every read of disk bytes here is bounds-checked,
// so nothing raises it; it exists so that handlers written for it keep their meaning.
class CStructuredException : public std::exception {
 public:
  explicit CStructuredException(unsigned code) : code_(code) {}
  const char* what() const noexcept override { return NameOfExceptionCode(code_); }
  unsigned GetCode() const { return code_; }
  static const char* NameOfExceptionCode(unsigned code);

 private:
  unsigned code_;
};

// Appends the text and an end of line to "Ext2Error.log" in the program folder. Null does
// nothing; the file is opened without following a link, and only a regular file is written. A
// refusal costs one line in the main log.
void AppendExt2ErrorLog(const char* text);
// The two lines a search writes for an exception it caught: the class name, then the message
// (one write, so that concurrent writers do not interleave them). The message also goes to the
// main log.
void LogExt2Exception(const std::exception& e);
// The exception's class name, demangled ("CExt2BadSuperBlock").
std::string Ext2ExceptionName(const std::exception& e);
