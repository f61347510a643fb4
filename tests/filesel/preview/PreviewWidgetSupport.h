#pragma once
// What the preview's widget tests share: one test skin for the whole run (the browser's
// configuration is read once per process, from the program folder of its first use), with the
// preview's pictures and a skin file that carries the warning text, and small file makers.

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/support/TestSkin.h"

namespace previewtest {

inline constexpr const char* kWarningText = "Scan paused: this file may be incomplete.";

testsupport::TestSkin& Skin();
// A file in the run's folder with these bytes; its path.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::string WriteFile(const std::string& name, const std::string& text);
// A PNG of that size, flat colour; its path.
std::string WritePicture(const std::string& name, int width, int height, QRgb colour = 0xFF3366CC);

}  // namespace previewtest
