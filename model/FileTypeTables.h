#pragma once
// The extension and the description of every carved-file type, indexed by file-type id: 0 is
// the untyped "Raw", 1-73 the selectable built-in types, 74 "MPG" (set only for an implausible
// SWF header), 1000-1999 the user-defined types, which the RAW search fills in at run time.

#include <cstddef>
#include <string_view>

inline constexpr int kFileTypeCount = 2000;
// A user-defined type's name may take 16 bytes; the built-in extensions take at most 5.
inline constexpr size_t kFileTypeExtensionBytes = 17;
inline constexpr size_t kFileTypeDescriptionBytes = 80;
inline constexpr int kFirstBuiltInFileType = 1;
inline constexpr int kLastSelectableFileType = 73;
inline constexpr int kLastBuiltInFileType = 74;
inline constexpr int kFirstUserFileType = 1000;
inline constexpr int kLastUserFileType = 1999;

// NUL-terminated; ids 75-999 are empty.
extern char FileTypeExtensionTable[kFileTypeCount][kFileTypeExtensionBytes];
extern char FileTypeDescriptionTable[kFileTypeCount][kFileTypeDescriptionBytes];

// The id of the user-defined type named `name` (compared without regard to ASCII case), entered
// into the first empty row from 1000 on when no row holds it yet. -1 when the name is empty,
// longer than 16 bytes or holds a NUL, or when every user row is taken by other names. Safe to
// call from any thread; a row once written never changes.
int FindOrAddUserFileType(std::string_view name);
