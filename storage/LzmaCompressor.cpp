// LZMA (the SDK's C encoder and decoder) behind the step protocol.
//
// Stream format: 5 property bytes, raw LZMA data, end marker; no size field. The SDK's encoder
// pulls its input through a read call and pushes its output through a write call and runs to
// the end of the stream in one call, so the compressor runs it on a worker thread that hands
// control back and forth with the caller through two auto-reset events: the worker sets
// "yield" when it needs more input or output room (and on every exit), the caller sets
// "resume" to let it go on. Only the side that holds control touches the input and output
// fields.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
#include <thread>

#include "platform/Event.h"
#include "storage/Compressor.h"
#include "storage/CompressorFactories.h"

namespace {

// The SDK's memory comes from malloc, not from the program-wide allocator: a refused request
// must come back as the SDK's out-of-memory code, not end the program.
void* SzAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SzFree(void*, void* address) { std::free(address); }
ISzAlloc g_szAlloc = {SzAlloc, SzFree};

enum LzmaStatus {
  kLzmaOk = 0,
  kLzmaFinished = 1,
  kLzmaBadCall = -1,
  kLzmaInitFailed = -2,
  kLzmaSyncError = -3,
  kLzmaIoError = -4,
  kLzmaNoMemory = -5,
};

class CLZMACompressor final : public ICompressor {
 public:
  CLZMACompressor() {
    in_.vt.Read = &CLZMACompressor::ReadThunk;
    in_.owner = this;
    out_.vt.Write = &CLZMACompressor::WriteThunk;
    out_.owner = this;
  }
  ~CLZMACompressor() override {
    End();
    DestroyEncoder();
  }

  int Init(int /*level*/, int dictionarySize) override {
    End();
    stopped_ = false;
    finishing_ = false;
    result_ = kLzmaOk;
    yield_.Reset();
    resume_.Reset();
    DestroyEncoder();
    encoder_ = LzmaEnc_Create(&g_szAlloc);
    if (!encoder_) return StopWith(kLzmaInitFailed);
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.algo = 2;  // any nonzero value is the normal (not the fast) mode
    props.dictSize = static_cast<UInt32>(dictionarySize);
    props.fb = 64;
    props.writeEndMark = 1;
    if (LzmaEnc_SetProps(encoder_, &props) != SZ_OK) return StopWith(kLzmaInitFailed);
    return kLzmaOk;
  }

  int End() override {
    if (worker_.joinable()) {
      if (!stopped_) {
        // The worker waits on "resume"; it finds the object stopped, its pending read or write
        // fails, the encoder returns and the thread ends.
        inData_ = nullptr;
        inLen_ = 0;
        outData_ = nullptr;
        outLen_ = 0;
        stopped_ = true;
        resume_.Set();
      }
      worker_.join();
    }
    inData_ = nullptr;
    inLen_ = 0;
    outData_ = nullptr;
    outLen_ = 0;
    stopped_ = true;
    return kLzmaOk;
  }

  int Compress(bool finish) override {
    if (stopped_) return finish ? kLzmaOk : kLzmaBadCall;
    finishing_ = finish;
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread(&CLZMACompressor::EncoderThread, this);
      } catch (...) {
        return StopWith(kLzmaInitFailed);
      }
    } else {
      resume_.Set();
    }
    // The worker sets "yield" whenever it hands control back, also when it ends.
    yield_.Wait();
    if (stopped_) return result_;
    return kLzmaOk;
  }

  void SetInput(const void* data, int length) override {
    inData_ = static_cast<const uint8_t*>(data);
    inLen_ = length > 0 && data ? static_cast<size_t>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    outData_ = static_cast<uint8_t*>(buffer);
    outLen_ = length > 0 && buffer ? static_cast<size_t>(length) : 0;
  }
  void* GetNextOut() override { return outData_; }
  int GetAvailIn() override { return static_cast<int>(inLen_); }
  int GetAvailOut() override { return static_cast<int>(outLen_); }
  const char* GetName() override { return "lzma"; }
  const char* GetErrorText(int status) override {
    switch (status) {
      case kLzmaNoMemory: return "not enough memory";
      case kLzmaIoError: return "input/output error";
      case kLzmaSyncError: return "thread synchronization error";
      case kLzmaInitFailed: return "initialization failed";
      case kLzmaBadCall: return "bad call";
      default: return "unknown error";
    }
  }

 private:
  // The SDK passes the stream pointer back to its callbacks; each stream struct carries its
  // owner beside the function pointer.
  struct InStream {
    ISeqInStream vt;
    CLZMACompressor* owner;
  };
  struct OutStream {
    ISeqOutStream vt;
    CLZMACompressor* owner;
  };

  int StopWith(int code) {
    stopped_ = true;
    result_ = code;
    return code;
  }

  void DestroyEncoder() {
    if (encoder_) {
      LzmaEnc_Destroy(encoder_, &g_szAlloc, &g_szAlloc);
      encoder_ = nullptr;
    }
  }

  void SetResultOnce(int code) {
    int expected = kLzmaOk;
    result_.compare_exchange_strong(expected, code);
  }

  void EncoderThread() {
    Byte props[LZMA_PROPS_SIZE];
    SizeT propsSize = sizeof props;
    SRes r = LzmaEnc_WriteProperties(encoder_, props, &propsSize);
    if (r == SZ_OK && Write(props, propsSize) != propsSize) r = SZ_ERROR_WRITE;
    if (r == SZ_OK) r = LzmaEnc_Encode(encoder_, &out_.vt, &in_.vt, nullptr, &g_szAlloc, &g_szAlloc);
    if (r == SZ_OK)
      SetResultOnce(kLzmaFinished);
    else
      SetResultOnce(r == SZ_ERROR_MEM ? kLzmaNoMemory : kLzmaIoError);
    stopped_ = true;
    yield_.Set();
  }

  // Hands control to the caller and waits until it lets the worker go on.
  void Yield() {
    yield_.Set();
    resume_.Wait();
  }

  static SRes ReadThunk(void* p, void* buf, size_t* size) {
    return reinterpret_cast<InStream*>(p)->owner->Read(buf, size);
  }
  static size_t WriteThunk(void* p, const void* buf, size_t size) {
    return reinterpret_cast<OutStream*>(p)->owner->Write(buf, size);
  }

  // Fills the encoder's request from the caller's input, yielding whenever the input runs out,
  // until the request is met or the caller finishes the stream. A caller step that brings no
  // new input (only output room) is not an error: the worker simply hands control back again.
  SRes Read(void* buf, size_t* size) {
    auto* dst = static_cast<uint8_t*>(buf);
    size_t wanted = *size;
    size_t copied = 0;
    while (copied < wanted) {
      if (inLen_ == 0) {
        if (finishing_) break;
        Yield();
        if (stopped_) {
          *size = copied;
          return SZ_ERROR_READ;
        }
        continue;
      }
      size_t n = std::min(wanted - copied, inLen_);
      std::memcpy(dst + copied, inData_, n);
      inData_ += n;
      inLen_ -= n;
      copied += n;
    }
    *size = copied;
    return SZ_OK;
  }

  // Answers fewer bytes than asked once the compressor is stopped: the encoder then fails.
  size_t Write(const void* buf, size_t size) {
    const auto* src = static_cast<const uint8_t*>(buf);
    size_t written = 0;
    while (written < size) {
      if (outLen_ == 0) {
        Yield();
        if (stopped_) return written;
        continue;
      }
      size_t n = std::min(size - written, outLen_);
      std::memcpy(outData_, src + written, n);
      outData_ += n;
      outLen_ -= n;
      written += n;
    }
    return written;
  }

  CLzmaEncHandle encoder_ = nullptr;
  std::thread worker_;
  Event yield_{false, false};
  Event resume_{false, false};
  InStream in_{};
  OutStream out_{};
  const uint8_t* inData_ = nullptr;
  size_t inLen_ = 0;
  uint8_t* outData_ = nullptr;
  size_t outLen_ = 0;
  std::atomic<int> result_{kLzmaOk};
  bool finishing_ = false;
  std::atomic<bool> stopped_{true};
};

class clzmadecompressor final : public IDecompressor {
 public:
  clzmadecompressor() { LzmaDec_Construct(&state_); }
  ~clzmadecompressor() override { LzmaDec_Free(&state_, &g_szAlloc); }

  int Init() override {
    propsHave_ = 0;
    ready_ = false;
    finished_ = false;
    failed_ = false;
    return kLzmaOk;
  }
  void SetInput(const void* data, int length) override {
    in_ = static_cast<const uint8_t*>(data);
    inLen_ = length > 0 && data ? static_cast<size_t>(length) : 0;
  }
  void SetOutput(void* buffer, int length) override {
    out_ = static_cast<uint8_t*>(buffer);
    outLen_ = length > 0 && buffer ? static_cast<size_t>(length) : 0;
  }
  int GetAvailOut() override { return static_cast<int>(outLen_); }
  int GetAvailIn() override { return static_cast<int>(inLen_); }

  int Decompress() override {
    if (failed_) return kLzmaBadCall;
    if (finished_) return kLzmaFinished;
    if (!ready_) {
      size_t n = std::min(inLen_, sizeof props_ - propsHave_);
      if (n) std::memcpy(props_ + propsHave_, in_, n);
      propsHave_ += n;
      in_ += n;
      inLen_ -= n;
      if (propsHave_ < sizeof props_) return kLzmaOk;
      // A damaged header can name any dictionary up to 4 GiB; no encoder writes more than 1 GiB.
      uint32_t dict = static_cast<uint32_t>(props_[1]) | static_cast<uint32_t>(props_[2]) << 8 |
                      static_cast<uint32_t>(props_[3]) << 16 | static_cast<uint32_t>(props_[4]) << 24;
      if (dict > kLzmaMaxDictionary) return Fail();
      if (LzmaDec_Allocate(&state_, props_, LZMA_PROPS_SIZE, &g_szAlloc) != SZ_OK) return Fail();
      LzmaDec_Init(&state_);
      ready_ = true;
    }
    SizeT outSize = outLen_;
    SizeT inSize = inLen_;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes r = LzmaDec_DecodeToBuf(&state_, out_, &outSize, in_, &inSize, LZMA_FINISH_ANY, &status);
    out_ += outSize;
    outLen_ -= outSize;
    in_ += inSize;
    inLen_ -= inSize;
    if (r != SZ_OK) return Fail();
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      finished_ = true;
      return kLzmaFinished;
    }
    return kLzmaOk;
  }

  int End() override { return kLzmaOk; }

 private:
  int Fail() {
    failed_ = true;
    return kLzmaBadCall;
  }

  CLzmaDec state_;
  uint8_t props_[LZMA_PROPS_SIZE] = {};
  size_t propsHave_ = 0;
  bool ready_ = false;
  bool finished_ = false;
  bool failed_ = false;
  const uint8_t* in_ = nullptr;
  size_t inLen_ = 0;
  uint8_t* out_ = nullptr;
  size_t outLen_ = 0;
};

}  // namespace

ICompressor* NewLzmaCompressor() { return new CLZMACompressor(); }
IDecompressor* NewLzmaDecompressor() { return new clzmadecompressor(); }
