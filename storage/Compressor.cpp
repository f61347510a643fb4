/*
 * Turns a type number into a concrete codec through the New functions, so this code and its
 * callers work with the two interfaces alone and need no library header.
 */
#include "storage/Compressor.h"

#include "storage/CompressorFactories.h"

ICompressor* CreateCompressor(int type) {
  switch (type) {
    case kCompressorBzip2: return NewBzip2Compressor();
    case kCompressorZlib: return NewZlibCompressor();
    case kCompressorLzma: return NewLzmaCompressor();
    default: return nullptr;
  }
}

IDecompressor* CreateDecompressor(int type) {
  switch (type) {
    case kCompressorBzip2: return NewBzip2Decompressor();
    case kCompressorZlib: return NewZlibDecompressor();
    case kCompressorLzma: return NewLzmaDecompressor();
    default: return nullptr;
  }
}
