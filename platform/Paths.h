#pragma once
// The program folder and path formatting.

#include <string>
#include "platform/Log.h"

inline constexpr size_t kPathBufferSize = 4096;  // PATH_MAX

// The folder of the running executable with a trailing '/', computed once (thread-safe).
const std::string& GetModuleDir();
// The same folder as a C string; never allocates (the out-of-memory path logs through it).
const char* GetModuleDirCStr();

// Tests run the program "from" a temporary folder; an empty string restores the real folder.
// Not thread-safe against concurrent GetModuleDir callers.
void SetModuleDirForTesting(const std::string& dirWithSlash);

// printf into a kPathBufferSize buffer. Returns the length, or -1 with an empty buffer when
// the text does not fit (a cut path would name another file).
int FormatToPathBuffer(char* buffer, const char* format, ...) SELVO_PRINTF(2, 3);
