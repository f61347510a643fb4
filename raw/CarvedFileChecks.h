#pragma once
// The checks a recovery makes of a carved file it has written, where the check costs more than
// the scan may spend per file: a JPEG is decoded through all its coded data (libjpeg-turbo),
// every member of a ZIP-family archive and of a gzip file is inflated against its CRC-32, a
// PDF's cross-reference table is followed to each object and each stream's end (Flate streams
// are inflated against their Adler-32), a PNG's chunks are summed and its picture inflated, a
// GIF's LZW codes are decoded to each frame's pixels, a TIFF's pieces must lie inside it and its
// compressed strips and tiles decode, MPEG audio frames must follow one another to the end, as
// many as the song's header says, and a movie's boxes nest exactly with its chunks inside the
// media data and its H.264 or HEVC samples made of whole NAL units. Each check runs on the
// recovery's worker thread within its own limits of time and memory; one that reaches a limit
// answers Unchecked, never Damaged.
//
// Unchecked is also the answer where the data itself cannot be checked (a BMP's or a WAV's raw
// samples, an uncompressed TIFF, a movie of no NAL-unit coding) or nothing tells where it ends (a
// song without a header counting its frames or an ID3v1 tag after them): such a file is not
// counted as verified.

#include <chrono>
#include <cstdint>

#include "model/CarvedFileCheck.h"

struct CarvedCheckLimits {
  std::chrono::milliseconds time{5000};
  uint64_t memoryBytes = uint64_t{128} << 20;   // a decoder's working memory
  uint64_t inflateBytes = uint64_t{1} << 30;    // bytes all of a file's streams may inflate to
  uint64_t directoryBytes = uint64_t{64} << 20; // a directory or table read whole
};

CarvedCheck CheckJpegFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckZipFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckPdfFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckGzipFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckPngFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckGifFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckTiffFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
CarvedCheck CheckMpegAudioFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);
// MP4, QuickTime and 3GP.
CarvedCheck CheckMovieFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits);

// The check of a carved file by its name's extension and its first bytes (a CorelDRAW file may
// be a ZIP package or a RIFF file): the function installed with SetCarvedFileCheck.
CarvedCheck CheckCarvedFileContent(const char* name, ICarvedBytes& bytes);

// Stops a check once its time is up.
class CheckDeadline {
 public:
  explicit CheckDeadline(std::chrono::milliseconds time) : end_(std::chrono::steady_clock::now() + time) {}
  bool Passed() const { return std::chrono::steady_clock::now() > end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};
