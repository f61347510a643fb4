#pragma once
// bzip2, zlib and LZMA streams behind one step protocol.
//
// A compressor is used as Init, any number of SetInput / SetOutput / Compress(false) passes
// (reading GetNextOut, GetAvailIn and GetAvailOut after each), Compress(true) until the stream
// is complete, End; it may then be initialised again. A decompressor is used as Init, SetInput,
// SetOutput, Decompress (repeated while it asks for more), GetAvailOut, End.
//
// Statuses are the library's own codes (zlib: Z_OK 0, Z_STREAM_END 1; bzip2: BZ_OK 0 and the
// other non-negative progress codes, BZ_STREAM_END 4), except that the LZMA pair answers 0
// going on, 1 at the end of the stream and negative codes of its own. A negative status always
// means failure; the wrappers neither log nor throw. Destroying an object ends a stream still
// open.

enum CompressorType {
  kCompressorBzip2 = 1,
  kCompressorZlib = 2,
  kCompressorLzma = 3,
};

class ICompressor {
 public:
  virtual ~ICompressor() = default;
  // Starts a stream. The dictionary size is used by LZMA only; the level by zlib (0-9) and
  // bzip2 (block size in 100 kB units, 1-9).
  virtual int Init(int level, int dictionarySize) = 0;
  virtual int End() = 0;
  virtual int Compress(bool finish) = 0;
  virtual void SetInput(const void* data, int length) = 0;
  virtual void SetOutput(void* buffer, int length) = 0;
  virtual void* GetNextOut() = 0;
  virtual int GetAvailIn() = 0;
  virtual int GetAvailOut() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetErrorText(int status) = 0;
};

class IDecompressor {
 public:
  virtual ~IDecompressor() = default;
  virtual int Init() = 0;
  virtual void SetInput(const void* data, int length) = 0;
  virtual void SetOutput(void* buffer, int length) = 0;
  virtual int GetAvailOut() = 0;
  virtual int Decompress() = 0;
  virtual int End() = 0;
  // Input bytes not yet consumed: a caller that feeds a stream in pieces learns from it when
  // the next piece is due.
  virtual int GetAvailIn() = 0;
};

// A new compressor or decompressor of a CompressorType, owned by the caller; null for any
// other number.
ICompressor* CreateCompressor(int type);
IDecompressor* CreateDecompressor(int type);

// The LZMA decoder refuses streams whose header names a larger dictionary: no encoder makes
// one, and a damaged header must not make the program allocate gigabytes.
inline constexpr unsigned kLzmaMaxDictionary = 1u << 30;
