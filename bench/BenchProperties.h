/*
 * Answers the IFileProperties interface from four values fixed at construction. The getters read
 * them back or return constants, and the setters and Load drop what they are given, so an object
 * keeps its first state for life.
 */
#pragma once
// Found-file properties made up in memory for the browser benchmarks: a name, attributes, one
// time for all three stamps and a size; nothing to recover and nothing saved.

#include <cstdint>
#include <string>
#include <utility>

#include "model/FileProperties.h"

class BenchProps : public IFileProperties {
 public:
  BenchProps(std::string name, uint16_t attributes, uint64_t mtime, int64_t size)
      : name_(std::move(name)), attributes_(attributes), mtime_(mtime), size_(size) {}
  // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
  int GetNameLength() override { return static_cast<int>(name_.size()); }
  void SetName(const char*) override {}
  // The pointer goes into name_ and is good only while this object lives.
  const char* GetName() override { return name_.c_str(); }
  int64_t GetFileSize() override { return size_; }
  uint16_t GetAttributes() override { return attributes_; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out); }
  uint16_t GetStatusFlags() override { return 1; }
  void SetStatusFlags(int) override {}
  IDataRunList* CreateDataRunList() override { return nullptr; }
  int GetValidFieldMask() override { return 0x7F; }
  int GetRecoverState() override { return 0; }
  // Returns 1 though nothing is stored: GetRecoverState still gives 0 afterwards.
  int SetRecoverState(int) override { return 1; }
  int Save(IRSData*) override { return 0; }
  EPropertiesType GetPropertiesType() override { return PROPERTIES_NTFS; }
  int Load(IRSData*) override { return 0; }

 private:
  // Shared by the three time getters; a null out is passed back with nothing written.
  uint64_t* Put(uint64_t* out) {
    if (out) *out = mtime_;
    return out;
  }
  std::string name_;
  uint16_t attributes_;
  uint64_t mtime_;
  int64_t size_;
};
