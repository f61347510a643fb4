#pragma once
// File types that users describe in "*.fhs" scripts (raw/CustomScript.h) in the folder
// "CustomFileScript" beside the program. Each analyser loads the folder when it is made; on a
// sector the first loaded type whose signatures all match claims it, and its name gets a
// file-type id from 1000 on in the extension table. Such files have no known length.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/RawFileAnalyser.h"
#include "raw/CustomScript.h"

// One user-defined type.
class CCustomHeader {
 public:
  virtual ~CCustomHeader() = default;

  // Loads and checks the script at path; nonzero when it keeps the format. A script that does
  // not load writes one log line with its file name and the reason. Without a FILEINFO line the
  // type takes the file's name without ".fhs", upper-cased and cut to 16 bytes.
  int Load(const std::string& path);
  // Nonzero when the type has signatures and every one of them matches the sector (512 bytes or
  // more; only the first 512 are read).
  int Match(const uint8_t* sector) const;
  const std::string& GetName() const { return name_; }
  const std::vector<CustomSignature>& GetSignatures() const { return signatures_; }

 private:
  std::string name_;
  std::vector<CustomSignature> signatures_;
};

// The loaded types, in load order.
class CCustomHeaderManage {
 public:
  virtual ~CCustomHeaderManage() = default;

  // Replaces the loaded types by the scripts of folder: entries ending in ".fhs" in any letter
  // case, in name order (ASCII letter case ignored, ties bytewise), so that which of two
  // matching types wins does not depend on the directory's order. Other entries are named in
  // the log and left alone. Nonzero when the folder holds at least one script entry.
  int LoadFolder(const std::string& folder);
  // The name of the first type in load order that matches the sector; 0 when none does.
  int Match(const uint8_t* sector, std::string* name) const;
  void Clear() { headers_.clear(); }
  const std::vector<std::unique_ptr<CCustomHeader>>& GetHeaders() const { return headers_; }

 private:
  std::vector<std::unique_ptr<CCustomHeader>> headers_;
};

class CustomFileAnalyser : public IRawFileAnalyser {
 public:
  CustomFileAnalyser();  // loads the scripts of GetScriptFolder()

  // The user's types carry no length that a sector could tell.
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;

  // The program folder + "CustomFileScript".
  static std::string GetScriptFolder();
  const CCustomHeaderManage& GetHeaders() const { return headers_; }

 private:
  CCustomHeaderManage headers_;
  std::atomic<bool> loggedTableFull_{false};  // FAT searches of several volumes may share it
};
