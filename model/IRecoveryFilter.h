#pragma once
// Whether a found file is wanted, by the kinds of files the user chose (photos, music, ...).
// The tree builders ask it for every found file; CRecoveryFilter (engine/) implements it.

class CFileNode;

// Bits of a file-type mask; 127 means every file.
enum FileTypeMaskBit : int {
  FILE_TYPE_MASK_UNUSED = 0x01,
  FILE_TYPE_MASK_PHOTOS = 0x02,
  FILE_TYPE_MASK_MUSIC = 0x04,
  FILE_TYPE_MASK_VIDEOS = 0x08,
  FILE_TYPE_MASK_EMAIL = 0x10,
  FILE_TYPE_MASK_OFFICE = 0x20,
  FILE_TYPE_MASK_OTHER = 0x40,
  FILE_TYPE_MASK_ALL = 0x7F,
};

// The category of a file.
enum FileTypeCategory : int {
  FILE_CATEGORY_NONE = 2,  // no extension ever has it
  FILE_CATEGORY_PHOTOS = 3,
  FILE_CATEGORY_MUSIC = 4,
  FILE_CATEGORY_VIDEOS = 5,
  FILE_CATEGORY_EMAIL = 6,
  FILE_CATEGORY_OFFICE = 7,
  FILE_CATEGORY_OTHER = 8,
  FILE_CATEGORY_UNKNOWN_ICON = 9,
};

class IRecoveryFilter {
 public:
  virtual ~IRecoveryFilter() = default;
  virtual int IsEnabled() = 0;
  virtual void SetEnabled(int enabled) = 0;
  // 1 when the node passes the filter.
  virtual int IsFileWanted(CFileNode* node) = 0;
  virtual void SetFileTypes(int fileTypeMask) = 0;
  // The mask bit of the node's first category.
  virtual int GetFileTypeMask(CFileNode* node) = 0;
  virtual void Reserved() = 0;
};
