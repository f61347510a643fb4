#include "raw/StreamedSizing.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <system_error>
#include <typeindex>

#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"
#include "raw/RawFileAnalysers.h"
#include "storage/BufferStorageDevice.h"

thread_local CStreamedSizing::Context* CStreamedSizing::context_ = nullptr;

struct CStreamedSizing::Walk {
  enum class State { Running, Waiting, Done };
  CRawFileInfo* record = nullptr;
  IRawFileAnalyser* analyser = nullptr;  // the search's own, or `own`
  std::unique_ptr<IRawFileAnalyser> own;
  State state = State::Running;
  uint64_t need = 0;  // waiting: the sector after the last one it asked for
  std::thread thread;
  // The record's first sectors, kept from the ring as the walk starts: a walk that ends looks
  // back at its file's start (a ZIP walk at the archive's first record) after it has left.
  std::vector<uint8_t> head;
  uint64_t headFirst = 0;
  uint64_t headSectors = 0;
};

std::unique_ptr<IRawFileAnalyser> CopyRawFileAnalyserClass(const IRawFileAnalyser& analyser) {
  using Make = IRawFileAnalyser* (*)();
  static const std::map<std::type_index, Make> makers = [] {
    std::map<std::type_index, Make> m;
    for (const RawAnalyserClass& c : RawAnalyserClasses()) {
      if (!c.make) continue;
      const std::unique_ptr<IRawFileAnalyser> one(c.make());
      m.emplace(std::type_index(typeid(*one)), c.make);
    }
    return m;
  }();
  const auto it = makers.find(std::type_index(typeid(analyser)));
  return std::unique_ptr<IRawFileAnalyser>(it == makers.end() ? nullptr : it->second());
}

CStreamedSizing::CStreamedSizing() = default;

CStreamedSizing::~CStreamedSizing() { Finish(); }

void CStreamedSizing::SetRing(CBufferStorageDevice* ring) {
  Finish();
  ring_ = ring;
  finishing_.store(false);
  started_ = 0;
  fromDrive_ = 0;
}

bool CStreamedSizing::NotYetRead(uint64_t end) {
  if (!ring_ || finishing_.load(std::memory_order_relaxed)) return false;
  if (end <= ring_->GetWindowStart() + ring_->GetHeldSectors()) return false;
  // Sectors past the device's end never come: the read fails there as it always did.
  const uint64_t total = ring_->GetTotalSectors();
  return total == 0 || end <= total;
}

int CStreamedSizing::Device::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  CBufferStorageDevice* ring = owner_->ring_;
  if (!ring) return 0;
  Context* c = context_;
  if (c && c->owner == owner_ && count > 0 && first <= UINT64_MAX - count && owner_->NotYetRead(first + count)) {
    if (!c->walk) {
      c->reached = true;
      return 0;
    }
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    Walk* w = c->walk;
    w->need = first + count;
    w->state = Walk::State::Waiting;
    owner_->turn_.notify_all();
    owner_->turn_.wait(lock, [w] { return w->state == Walk::State::Running; });
  }
  if (c && c->owner == owner_ && c->walk) {
    const Walk* w = c->walk;
    const uint64_t windowStart = ring->GetWindowStart();
    if (first < windowStart && first >= w->headFirst && count <= w->headSectors &&
        first - w->headFirst <= w->headSectors - count) {
      const size_t ss = static_cast<size_t>(ring->GetSectorSize());
      std::memcpy(buffer, w->head.data() + (first - w->headFirst) * ss, static_cast<size_t>(count) * ss);
      return 1;
    }
  }
  return ring->ReadSectors(buffer, first, count);
}

uint64_t CStreamedSizing::Device::GetTotalSectors() { return owner_->ring_ ? owner_->ring_->GetTotalSectors() : 0; }

int CStreamedSizing::Device::GetSectorSize() { return owner_->ring_ ? owner_->ring_->GetSectorSize() : 0; }

bool CStreamedSizing::TrySize(CRawFileInfo* record, IRawFileAnalyser* analyser) {
  if (!record || !analyser) return true;
  const CRawFileInfo before(*record);
  Context c;
  c.owner = this;
  Context* outer = context_;
  context_ = &c;
  try {
    analyser->DetectLength(record, &device_);
  } catch (...) {
    // The record keeps the length it had; the carved-file tree may size it again later.
  }
  context_ = outer;
  if (!c.reached) return true;
  *record = before;
  return false;
}

void CStreamedSizing::Size(CRawFileInfo* record, IRawFileAnalyser* analyser, bool probed) {
  if (!record || !analyser || !ring_) return;
  if (!probed && TrySize(record, analyser)) return;
  auto walk = std::make_unique<Walk>();
  walk->record = record;
  walk->analyser = analyser;
  bool room;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    room = walks_.size() < kMaxWalks && !finishing_.load();
  }
  if (room && !analyser->SizesSideBySide()) {
    // Its state is the analyser's own between the calls a walk makes: a walk takes another.
    walk->own = CopyRawFileAnalyserClass(*analyser);
    walk->analyser = walk->own.get();
  }
  if (room && walk->analyser) {
    // The head is read while the ring holds it: from the record's start to at most kHeadSectors
    // on, within the window.
    const uint64_t start = static_cast<uint64_t>(record->GetStartSector());
    const uint64_t windowEnd = ring_->GetWindowStart() + ring_->GetHeldSectors();
    const int ss = ring_->GetSectorSize();
    if (ss > 0 && start >= ring_->GetWindowStart() && start < windowEnd) {
      const uint64_t n = std::min<uint64_t>({kHeadSectors, kHeadBytes / static_cast<uint64_t>(ss), windowEnd - start});
      walk->head.resize(static_cast<size_t>(n) * static_cast<size_t>(ss));
      if (ring_->ReadSectors(walk->head.data(), start, n)) {
        walk->headFirst = start;
        walk->headSectors = n;
      } else {
        walk->head.clear();
      }
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (room && walk->analyser) {
    Walk* w = walk.get();
    walks_.push_back(std::move(walk));
    try {
      w->thread = std::thread(&CStreamedSizing::RunWalk, this, w);
      ++started_;
      Settle(lock);
      return;
    } catch (const std::system_error&) {
      walks_.pop_back();
    }
  }
  lock.unlock();
  // As the search always did: the bytes past the ring are read from the drive.
  ++fromDrive_;
  try {
    analyser->DetectLength(record, ring_);
  } catch (...) {
    // The record keeps the length it had.
  }
}

void CStreamedSizing::RunWalk(Walk* w) {
  Context c;
  c.owner = this;
  c.walk = w;
  context_ = &c;
  try {
    w->analyser->DetectLength(w->record, &device_);
  } catch (...) {
    // The record keeps the length it had.
  }
  context_ = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  w->state = Walk::State::Done;
  turn_.notify_all();
}

void CStreamedSizing::Settle(std::unique_lock<std::mutex>& lock) {
  turn_.wait(lock, [this] {
    for (const auto& w : walks_)
      if (w->state == Walk::State::Running) return false;
    return true;
  });
  for (auto it = walks_.begin(); it != walks_.end();) {
    if ((*it)->state != Walk::State::Done) {
      ++it;
      continue;
    }
    // It set Done under the lock and takes it no more: only its return is left.
    (*it)->thread.join();
    it = walks_.erase(it);
  }
}

void CStreamedSizing::Advance() {
  if (!ring_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (walks_.empty()) return;
  const uint64_t end = ring_->GetWindowStart() + ring_->GetHeldSectors();
  bool any = false;
  for (const auto& w : walks_) {
    if (w->state == Walk::State::Waiting && w->need <= end) {
      w->state = Walk::State::Running;
      any = true;
    }
  }
  if (!any) return;
  turn_.notify_all();
  Settle(lock);
}

void CStreamedSizing::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  finishing_.store(true);
  if (walks_.empty()) return;
  for (const auto& w : walks_)
    if (w->state == Walk::State::Waiting) w->state = Walk::State::Running;
  turn_.notify_all();
  Settle(lock);
}

size_t CStreamedSizing::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& w : walks_) n += w->state == Walk::State::Waiting ? 1 : 0;
  return n;
}
