#pragma once
// The extension and the description of every carved-file type, indexed by file-type id: 0 is
// the untyped "Raw", 1-73 the selectable built-in types, 74 "MPG" (set only for an implausible
// SWF header), 1000-1999 the user-defined types, which the RAW search fills in at run time.

#include <cstddef>

inline constexpr int kFileTypeCount = 2000;
inline constexpr size_t kFileTypeExtensionBytes = 6;
inline constexpr size_t kFileTypeDescriptionBytes = 80;
inline constexpr int kFirstBuiltInFileType = 1;
inline constexpr int kLastSelectableFileType = 73;
inline constexpr int kLastBuiltInFileType = 74;
inline constexpr int kFirstUserFileType = 1000;

// NUL-terminated; ids 75-999 are empty.
extern char FileTypeExtensionTable[kFileTypeCount][kFileTypeExtensionBytes];
extern char FileTypeDescriptionTable[kFileTypeCount][kFileTypeDescriptionBytes];
