// Large buffers: their pages given memory up front, side by side, whatever the sizes, the
// thread count and empty buffers among them, and still all zeros; and given back in the background.

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LargeBuffer.h"

namespace {

// Pages of the buffer not yet backed by memory (a buffer from the heap counts as backed).
size_t UntouchedPages(const LargeBuffer& buffer) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(buffer.get()) / page * page;
  const auto end = reinterpret_cast<uintptr_t>(buffer.get()) + buffer.size();
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return 0;
  size_t untouched = 0;
  for (unsigned char r : resident) untouched += (r & 1) ? 0 : 1;
  return untouched;
}

bool AllZero(const LargeBuffer& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i)
    if (buffer.get()[i] != 0) return false;
  return true;
}

}  // namespace

TEST(LargeBuffer, TouchSideBySideBacksEveryPageAndKeepsZeros) {
  for (const unsigned threads : {1u, 3u, 64u}) {
    SCOPED_TRACE(threads);
    // From the heap, an empty one, mapped with a partial last page, and several pages long.
    std::vector<LargeBuffer> list;
    list.emplace_back(1000);
    list.emplace_back();
    list.emplace_back((size_t{1} << 20) + 1);
    list.emplace_back(size_t{4} << 20);
    ASSERT_GT(UntouchedPages(list[3]), 0u) << "a fresh mapping is not backed yet";
    LargeBuffer::TouchSideBySide(list, threads);
    for (const size_t i : {0, 2, 3}) {
      EXPECT_EQ(UntouchedPages(list[i]), 0u) << list[i].size();
      EXPECT_TRUE(AllZero(list[i])) << list[i].size();
    }
  }
}

TEST(LargeBuffer, ReleasedInBackgroundTheMappingGoes) {
  LargeBuffer::ReleaseInBackground({});  // nothing to do
  std::vector<LargeBuffer> buffers;
  buffers.emplace_back(size_t{2} << 20);
  buffers.emplace_back(1000);  // from the heap
  LargeBuffer::TouchSideBySide(std::span(buffers).first(1), 1);
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(buffers[0].get()) / page * page);
  unsigned char resident = 0;
  ASSERT_EQ(::mincore(mapped, 1, &resident), 0);
  LargeBuffer::ReleaseInBackground(std::move(buffers));
  // The releasing thread unmaps it soon; mincore then fails on the address.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::mincore(mapped, 1, &resident) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(::mincore(mapped, 1, &resident), 0) << "still mapped";
}
