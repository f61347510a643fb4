#pragma once
// Constructors of the concrete compressor classes, each defined beside its class so that the
// libraries' headers stay inside their own .cpp files.

class ICompressor;
class IDecompressor;

ICompressor* NewZlibCompressor();
ICompressor* NewBzip2Compressor();
ICompressor* NewLzmaCompressor();
IDecompressor* NewZlibDecompressor();
IDecompressor* NewBzip2Decompressor();
IDecompressor* NewLzmaDecompressor();
