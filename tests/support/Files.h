#pragma once
// Small file helpers for tests: whole-file read and write, lines of a log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::string ReadFileText(const std::string& path);           // "" when missing
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The bytes of an xz-compressed file (a committed fixture image), through `xz -dc`; throws when
// xz fails or gives nothing.
std::vector<uint8_t> ReadXzFile(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Lines split on '\n' with a trailing '\r' removed; no empty last element.
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);
// Lowercase hex SHA-256 of a file's bytes (to prove a scanned image was not written).
std::string Sha256OfFile(const std::string& path);
std::string Sha256OfBytes(const void* data, size_t size);

}  // namespace testsupport
