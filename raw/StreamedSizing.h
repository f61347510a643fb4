#pragma once
// Sizing carved records from the blocks as they stream by, so that the complete scan reads each
// byte of the disk once.
//
// The RAW search sizes a record when the block it starts in leaves the ring. Most walks end
// within the ring's bytes; a walk that needs bytes past the newest block (a long file, or an end
// marker searched for up to the largest carved size) would read them from the drive ahead of
// the read-ahead, and the read-ahead would then read them again. Here such a walk waits for them
// instead: it is first run on the caller's thread with the bytes not yet read made unreadable
// (a probe); when it meets them, the record is put back as it was and walked again from its
// start on a thread of its own, which stops at the first byte not yet read and goes on each
// time the search appends a block (Advance). The bytes it is given are the drive's own, so the
// length, type and texts the walk gives are those a walk reading the drive gives.
//
// Walks and the search's thread take turns: a walk runs only while the thread that called Size
// or Advance waits for it, so the ring never changes under a walk. Walks of several records may
// run side by side with each other; each walk of an analyser that keeps state between calls has
// an analyser object of its own, and keeps its record's first sectors (kHeadSectors) for the
// looks back a walk may take at its file's start. Past kMaxWalks waiting walks, or for an analyser that cannot be
// copied, a record is sized as before, reading the drive. Finish lets every walk read the bytes
// it still waits for from the drive (the search ends or stops with walks still waiting).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "storage/StorageDevice.h"

class CBufferStorageDevice;
class CRawFileInfo;
class IRawFileAnalyser;

class CStreamedSizing {
 public:
  static constexpr size_t kMaxWalks = 64;
  // Sectors of a record's start each walk keeps, at most kHeadBytes: a walk that looks back there
  // once its blocks have left the ring is served from them, not from the drive.
  static constexpr uint64_t kHeadSectors = 256;
  static constexpr uint64_t kHeadBytes = 256 * 1024;

  CStreamedSizing();
  ~CStreamedSizing();
  CStreamedSizing(const CStreamedSizing&) = delete;
  CStreamedSizing& operator=(const CStreamedSizing&) = delete;

  // The ring the walks read. Ends any walk still waiting first.
  void SetRing(CBufferStorageDevice* ring);

  // Sizes the record with its analyser: at once when the walk stays within the bytes read,
  // else by a walk that goes on as the blocks come. `probed`: a probe (TrySize) already met
  // bytes not yet read, so the walk starts at once.
  void Size(CRawFileInfo* record, IRawFileAnalyser* analyser, bool probed = false);
  // The probe alone, safe on several threads at once for analysers that size side by side:
  // false when the walk met bytes not yet read, the record then as it was before.
  bool TrySize(CRawFileInfo* record, IRawFileAnalyser* analyser);
  // Called once a block has been appended to the ring: the walks waiting for bytes the ring now
  // holds go on until they need more or end.
  void Advance();
  // Ends every walk, bytes not yet come read from the drive.
  void Finish();

  size_t Waiting();
  // Walks handed to threads since SetRing, and records sized reading the drive as before.
  size_t WalksStarted() const { return started_; }
  size_t SizedFromDrive() const { return fromDrive_; }

 private:
  struct Walk;
  // What the thread sizing a record reads for: a probe (no walk) or a walk.
  struct Context {
    const CStreamedSizing* owner = nullptr;
    Walk* walk = nullptr;
    bool reached = false;  // the probe met bytes not yet read
  };
  static thread_local Context* context_;
  // The ring as the walks and probes see it (see the file comment).
  class Device : public IStorageDevice {
   public:
    explicit Device(CStreamedSizing* owner) : owner_(owner) {}
    int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetTotalSectors() override;
    int GetSectorSize() override;
    int Open() override { return 1; }
    int Close() override { return 1; }

   private:
    CStreamedSizing* owner_;
  };

  // False when the sectors up to `end` are read, or will never come through the ring.
  bool NotYetRead(uint64_t end);
  void RunWalk(Walk* walk);
  // Waits until no walk runs; ends the threads of the walks that ended. Holds mutex_.
  void Settle(std::unique_lock<std::mutex>& lock);

  CBufferStorageDevice* ring_ = nullptr;
  Device device_{this};
  std::mutex mutex_;
  std::condition_variable turn_;
  std::list<std::unique_ptr<Walk>> walks_;
  std::atomic<bool> finishing_{false};
  size_t started_ = 0;
  size_t fromDrive_ = 0;
};

// A new analyser of the same class as `analyser`, with nothing of its state; null when its class
// is not one of the built-in ones.
std::unique_ptr<IRawFileAnalyser> CopyRawFileAnalyserClass(const IRawFileAnalyser& analyser);
