// zlib behind the step protocol: deflate with the library's default window and memory
// settings, inflate of one zlib (RFC 1950) stream.

#include <cstdlib>
#include <zlib.h>

#include "storage/Compressor.h"
#include "storage/CompressorFactories.h"

namespace {

class CZlibCompressor final : public ICompressor {
 public:
  CZlibCompressor() = default;
  ~CZlibCompressor() override { Release(); }

  // The saved-result writer starts a stream for every 4 KiB slice at the same level. A fresh
  // deflateInit/deflateEnd per slice costs more than compressing the slice, so End keeps the
  // state of a finished stream and the next Init at that level resets it: deflateReset gives
  // the same bytes as a new stream.
  int Init(int level, int /*dictionarySize*/) override {
    if (stream_ && kept_ && level == level_) {
      int r = deflateReset(stream_);
      if (r == Z_OK) {
        kept_ = false;
        finished_ = false;
        return Z_OK;
      }
    }
    Release();
    stream_ = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
    if (!stream_) return Z_MEM_ERROR;
    int r = deflateInit(stream_, level);
    if (r != Z_OK) {
      std::free(stream_);
      stream_ = nullptr;
      return r;
    }
    level_ = level;
    finished_ = false;
    kept_ = false;
    return Z_OK;
  }

  int End() override {
    if (!Live()) return Z_STREAM_ERROR;
    if (finished_) {
      kept_ = true;
      stream_->next_in = nullptr;
      stream_->avail_in = 0;
      stream_->next_out = nullptr;
      stream_->avail_out = 0;
      return Z_OK;
    }
    int r = deflateEnd(stream_);
    std::free(stream_);
    stream_ = nullptr;
    return r;
  }

  int Compress(bool finish) override {
    if (!Live()) return Z_STREAM_ERROR;
    int r = deflate(stream_, finish ? Z_FINISH : Z_NO_FLUSH);
    finished_ = (r == Z_STREAM_END);
    return r;
  }

  void SetInput(const void* data, int length) override {
    if (!Live()) return;
    stream_->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_->avail_in = length > 0 ? static_cast<uInt>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    if (!Live()) return;
    stream_->next_out = static_cast<Bytef*>(buffer);
    stream_->avail_out = length > 0 ? static_cast<uInt>(length) : 0;
  }
  void* GetNextOut() override { return Live() ? stream_->next_out : nullptr; }
  int GetAvailIn() override { return Live() ? static_cast<int>(stream_->avail_in) : 0; }
  int GetAvailOut() override { return Live() ? static_cast<int>(stream_->avail_out) : 0; }
  const char* GetName() override { return "zlib"; }
  const char* GetErrorText(int status) override {
    switch (status) {
      case Z_VERSION_ERROR: return "version error";
      case Z_BUF_ERROR: return "buffer error - bad call";
      case Z_MEM_ERROR: return "not enough memory";
      case Z_DATA_ERROR: return "data error";
      case Z_STREAM_ERROR: return "invalid stream - bad call";
      default: return "unknown error";
    }
  }

 private:
  bool Live() const { return stream_ != nullptr && !kept_; }
  void Release() {
    if (stream_) {
      deflateEnd(stream_);
      std::free(stream_);
      stream_ = nullptr;
    }
    kept_ = false;
    finished_ = false;
  }

  z_stream* stream_ = nullptr;
  int level_ = 0;
  bool finished_ = false;  // the last step answered Z_STREAM_END
  bool kept_ = false;      // ended, state kept for a reset by the next Init
};

class czlibdecompressor final : public IDecompressor {
 public:
  czlibdecompressor() = default;
  ~czlibdecompressor() override {
    if (initialised_) inflateEnd(&stream_);
  }

  // The state made by the first Init is reset by later ones: the saved-result reader inflates
  // every 4 KiB block as a stream of its own.
  int Init() override {
    ended_ = false;
    if (initialised_) return inflateReset(&stream_);
    int r = inflateInit(&stream_);
    initialised_ = (r == Z_OK);
    return r;
  }
  void SetInput(const void* data, int length) override {
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_.avail_in = length > 0 ? static_cast<uInt>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    stream_.next_out = static_cast<Bytef*>(buffer);
    stream_.avail_out = length > 0 ? static_cast<uInt>(length) : 0;
  }
  int GetAvailOut() override { return static_cast<int>(stream_.avail_out); }
  int GetAvailIn() override { return static_cast<int>(stream_.avail_in); }
  int Decompress() override {
    if (!initialised_ || ended_) return Z_STREAM_ERROR;
    return inflate(&stream_, Z_NO_FLUSH);
  }
  int End() override {
    if (!initialised_ || ended_) return Z_STREAM_ERROR;
    ended_ = true;
    return Z_OK;
  }

 private:
  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
};

}  // namespace

ICompressor* NewZlibCompressor() { return new CZlibCompressor(); }
IDecompressor* NewZlibDecompressor() { return new czlibdecompressor(); }
