#pragma once
// Names that come from disk data (found files, folders, volume labels, loaded results) made safe
// as one path component under a folder the user chose:
// - '/', NUL, the control characters 0x01-0x1F and 0x7F become '_';
// - "" becomes "_"; "." and ".." get a '_' in front ("_.", "_..");
// - a name longer than the limit (255 bytes, or less where the destination's file system allows
//   less) is cut on a UTF-8 character boundary before its extension, which is kept (the last dot
//   and at most 32 bytes after it).
// The numbered forms of a taken name ("%s_%03d%s" for files, "%s_%03d" for folders) are cut the
// same way so that they fit too.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMaxNameComponentBytes = 255;
// The shortest limit a destination is taken to have (a file system that claims less is not
// believed: names are then cut to this and its refusal, if any, is reported).
inline constexpr size_t kMinNameComponentBytes = 16;
// Longest extension (dot included) that a cut keeps.
inline constexpr size_t kMaxKeptExtensionBytes = 33;

std::string SanitizeNameComponent(std::string_view name, size_t maxBytes = kMaxNameComponentBytes);

// The form of a safe name that a destination whose file system refused it (bytes it cannot
// store, characters it forbids) is given for its one retry: every byte of
// invalid UTF-8, '"', '*', ':', '<', '>', '?', '\' and '|' become '_'; trailing dots and spaces
// become '_'; a DOS device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension) gets a '_' in front. Cut like SanitizeNameComponent.
std::string PortableNameComponent(std::string_view name, size_t maxBytes = kMaxNameComponentBytes);

// Where the extension of a name starts: the last dot when it is not the first byte and the
// extension is at most kMaxKeptExtensionBytes long; name.size() when there is none.
size_t ExtensionStart(std::string_view name);

// A safe name cut to fit maxBytes: base, then suffix, base cut on a character boundary when both
// do not fit.
std::string FitNameComponent(std::string_view base, std::string_view suffix,
                             size_t maxBytes = kMaxNameComponentBytes);

// The n-th numbered form of a taken file name: base "_NNN" extension (at least three digits).
std::string NumberedFileName(std::string_view safeName, unsigned n, size_t maxBytes = kMaxNameComponentBytes);
// The n-th numbered form of a taken folder name: name "_NNN".
std::string NumberedFolderName(std::string_view safeName, unsigned n, size_t maxBytes = kMaxNameComponentBytes);
