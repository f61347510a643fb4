#pragma once
// Whether a recovered file is a Rich Text file, judged by its first and last 512 bytes.
//
// The start must be "{\rt" in any case; the last byte that is not CR, LF or NUL must be '}'.
// Files of 4 bytes or less never are. The length is taken whole (64 bits): a file of 4 GiB and
// a few bytes is judged by its real tail, not by the length cut to 32 bits.

#include <cstddef>
#include <cstdint>
#include <string>

class PreviewSource;

inline constexpr size_t kRtfProbeBytes = 512;

// The decision over bytes already read: head holds up to 512 bytes from the start (fewer when
// the file is shorter or the read came up short), tail the last up to 512 bytes of a file longer
// than 512 bytes (ignored otherwise), length the file's length.
bool IsRtfProbe(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize, uint64_t length);

// Reads the head and tail from source; false on any read error.
bool IsRtfSource(PreviewSource& source);

// False for a missing, unreadable or non-regular file.
bool IsRtfFile(const std::string& path);
