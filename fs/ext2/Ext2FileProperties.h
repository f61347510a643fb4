#pragma once
// The properties of one file or folder found on an Ext2/Ext3 file system, and of the folders
// the searches make up (the file-system root, the lost-files folders).
//
// Stored form: that of CClusterFileProperties with no fields of its own. The recovery state and
// the inode number are not stored.

#include <cstdint>
#include <cstring>

#include "model/ClusterFileProperties.h"

class CExt2FileProperties final : public CClusterFileProperties {
 public:
  // Bit of the attribute word: the size needs more blocks than the inode has (holes).
  static constexpr uint16_t kSparse = 0x200;

  CExt2FileProperties() = default;

  // Stores the bytes unchanged (cut to 65535 on a character boundary); null stores "Unknown".
  void SetName(const char* name) override {
    if (!name) name = "Unknown";
    StoreName(name, std::strlen(name));
  }
  const char* GetName() override {
    const char* name = CClusterFileProperties::GetName();
    return name ? name : "";
  }
  int GetRecoverState() override { return KindBits() ? 1 : 0; }
  // Answers the previous state.
  int SetRecoverState(int state) override {
    const int previous = GetRecoverState();
    SetKindBits(state ? 1 : 0);
    return previous;
  }
  EPropertiesType GetPropertiesType() override { return PROPERTIES_EXT2; }

  // Kept in the kind word; not stored.
  void SetInodeNumber(uint32_t n) { KindWord = n; }
  uint32_t GetInodeNumber() const { return KindWord; }

 private:
  IDataRunList* NewRunList() const override;
  void SetKindFields(const uint32_t*) override { SetKindBits(0); }
};

CExt2FileProperties* CreateExt2FileProperties();
// Name and attribute 0x10; nothing for null.
void SetExt2FolderProperties(CExt2FileProperties* properties, const char* name);
// Fills the Ext2/Ext3 row of the properties kinds table; safe to call more than once.
void RegisterExt2PropertiesKind();
