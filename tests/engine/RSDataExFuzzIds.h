#pragma once
// Section ids shared by the fuzz entry point of the container reader and its corpus generator.

#include "platform/Guid.h"

inline constexpr GUID kFuzzSectionIds[] = {
    {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0xAAAAAAAA, 0xBBBB, 0xCCCC, {9, 8, 7, 6, 5, 4, 3, 2}},
    {0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}},
};
