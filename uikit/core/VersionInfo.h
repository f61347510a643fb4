#pragma once
// The program's version and copyright, as the about box and the start-up log show them.

#include <string>

namespace UiCtrl {

inline constexpr const char kVersionText[] = SELVO_VERSION_TEXT;
// The licence is the GPL (LICENSE): the about box adds its terms in the chosen language.
inline constexpr const char kCopyrightText[] = "Copyright (C) Bravik.";

// -1 for a null path; the build's version and copyright for our own program file (0); -2 for
// any other file, which carries no version of ours (the strings stay as they are).
int ReadVersionStrings(const char* path, std::string& version, std::string& legalNotice);
// The path of the running program ("" when unknown).
std::string OwnProgramPath();

}  // namespace UiCtrl
