#pragma once
// UTF-8 conversions for texts read from carved files and Ext2 names, in buffer form.
//
// Utf8ToUtf16 keeps the old RFC 2279 reading (sequences of up to six bytes, overlong forms and
// surrogate values taken as they are), which differs from platform/Text.h's Utf8ToUtf16: tag
// texts that convert there to U+FFFD fail or stop here. Utf8ToAnsi is the "system code page"
// form; on this system that code page is UTF-8.

#include <cstddef>
#include <cstdint>

// Units written to dst (at most dstUnits), 0 on invalid input or when either size is 0. An
// incomplete sequence at the end of the input stops the conversion; a value past U+10FFFF
// stops it once more than 32 units were written and fails it before.
size_t Utf8ToUtf16(const uint8_t* src, size_t srcBytes, char16_t* dst, size_t dstUnits);

// Bytes written to dst (at most dstBytes, no terminator), 0 on failure. Valid UTF-8 comes back
// byte for byte; an unpaired surrogate half becomes "_"; a cut never splits a character.
size_t Utf8ToAnsi(const uint8_t* src, size_t srcBytes, char* dst, size_t dstBytes);
