// libbzip2 behind the step protocol.

#include <bzlib.h>
#include <cstdlib>

#include "storage/Compressor.h"
#include "storage/CompressorFactories.h"

namespace {

// stream_ is non-null only while a stream is open: Init allocates it, End frees it, and the calls
// that use it test it first, so a call before Init or after End reaches no library state.
class CBzip2Compressor final : public ICompressor {
 public:
  CBzip2Compressor() = default;
  ~CBzip2Compressor() override { End(); }

  int Init(int level, int /*dictionarySize*/) override {
    End();
    // calloc leaves bzalloc, bzfree and opaque null, which makes libbzip2 use its own malloc-based
    // allocator; garbage there would be called as functions.
    stream_ = static_cast<bz_stream*>(std::calloc(1, sizeof(bz_stream)));
    if (!stream_) return BZ_MEM_ERROR;
    int r = BZ2_bzCompressInit(stream_, level, 0, 30);
    if (r != BZ_OK) {
      std::free(stream_);
      stream_ = nullptr;
      return r;
    }
    // Forgets the BZ_STREAM_END of an earlier stream; left in place, the first finishing call on
    // the new one would answer 1 with nothing written.
    last_ = BZ_OK;
    return BZ_OK;
  }

  int End() override {
    if (!stream_) return BZ_SEQUENCE_ERROR;
    int r = BZ2_bzCompressEnd(stream_);
    std::free(stream_);
    stream_ = nullptr;
    return r;
  }

  // libbzip2 refuses another BZ_FINISH once the stream has ended, so a finishing call after
  // the end answers "complete" (1) by itself. The call that ends the stream answers 0; the
  // caller learns of the end from the next finishing call.
  int Compress(bool finish) override {
    if (!stream_) return BZ_SEQUENCE_ERROR;
    if (last_ == BZ_STREAM_END && finish) return 1;
    last_ = BZ2_bzCompress(stream_, finish ? BZ_FINISH : BZ_RUN);
    // Positive progress codes are folded to 0 so that 1 can only mean complete: BZ_RUN_OK is
    // itself 1, and BZ_FINISH_OK (3) and BZ_STREAM_END (4) come out as 0 too.
    return last_ < 0 ? last_ : 0;
  }

  void SetInput(const void* data, int length) override {
    if (!stream_) return;
    stream_->next_in = static_cast<char*>(const_cast<void*>(data));
    // A negative length counts as empty; cast to unsigned, -1 would claim 4294967295 readable
    // bytes.
    stream_->avail_in = length > 0 ? static_cast<unsigned>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    if (!stream_) return;
    stream_->next_out = static_cast<char*>(buffer);
    stream_->avail_out = length > 0 ? static_cast<unsigned>(length) : 0;
  }
  void* GetNextOut() override { return stream_ ? stream_->next_out : nullptr; }
  int GetAvailIn() override { return stream_ ? static_cast<int>(stream_->avail_in) : 0; }
  int GetAvailOut() override { return stream_ ? static_cast<int>(stream_->avail_out) : 0; }
  const char* GetName() override { return "bzip2"; }
  const char* GetErrorText(int status) override {
    switch (status) {
      case BZ_CONFIG_ERROR: return "config error";
      case BZ_MEM_ERROR: return "not enough memory";
      case BZ_PARAM_ERROR: return "parameter error - bad call";
      case BZ_SEQUENCE_ERROR: return "sequence error - bad call";
      default: return "unknown error";
    }
  }

 private:
  bz_stream* stream_ = nullptr;
  int last_ = BZ_OK;
};

// Holds its stream by value, so initialised_ rather than a pointer tells whether there is library
// state to free. Unlike the compressor it passes the library's codes through unchanged: the end of
// the data shows as BZ_STREAM_END (4).
class cbzip2decompressor final : public IDecompressor {
 public:
  cbzip2decompressor() = default;
  ~cbzip2decompressor() override {
    if (initialised_) BZ2_bzDecompressEnd(&stream_);
  }

  int Init() override {
    if (initialised_) BZ2_bzDecompressEnd(&stream_);
    int r = BZ2_bzDecompressInit(&stream_, 0, 0);
    initialised_ = (r == BZ_OK);
    return r;
  }
  void SetInput(const void* data, int length) override {
    stream_.next_in = static_cast<char*>(const_cast<void*>(data));
    stream_.avail_in = length > 0 ? static_cast<unsigned>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    stream_.next_out = static_cast<char*>(buffer);
    stream_.avail_out = length > 0 ? static_cast<unsigned>(length) : 0;
  }
  int GetAvailOut() override { return static_cast<int>(stream_.avail_out); }
  int GetAvailIn() override { return static_cast<int>(stream_.avail_in); }
  int Decompress() override {
    if (!initialised_) return BZ_SEQUENCE_ERROR;
    return BZ2_bzDecompress(&stream_);
  }
  int End() override {
    if (!initialised_) return BZ_SEQUENCE_ERROR;
    // Cleared so that neither a second End nor the destructor ends the same stream twice.
    initialised_ = false;
    return BZ2_bzDecompressEnd(&stream_);
  }

 private:
  bz_stream stream_{};
  bool initialised_ = false;
};

}  // namespace

ICompressor* NewBzip2Compressor() { return new CBzip2Compressor(); }
IDecompressor* NewBzip2Decompressor() { return new cbzip2decompressor(); }
