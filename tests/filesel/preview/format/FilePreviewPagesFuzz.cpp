// Hex and text pages: the line table's shape, every page of both pagers, line <-> offset round
// trips. The first byte picks the lines per page (-2 .. 61).
#include <cstdlib>
#include <vector>

#include "filesel/preview/format/FilePreviewPages.h"

// Opens the same bytes as text and as hex, and aborts when the line table, a count or a mapping
// between lines and offsets breaks its rule. The table is checked first because the round trips
// index it. Page text is discarded: making it without a crash is the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const int32_t perPage = size ? static_cast<int32_t>(data[0] % 64) - 2 : 1;

  TextPreviewPages text;
  if (!text.Open(MemorySourceOpener(&bytes))) std::abort();
  const std::vector<uint32_t>& starts = text.LineStarts();
  if (starts.empty() || starts[0] != 0 || text.GetLineCount() != starts.size() - 1) std::abort();
  for (size_t i = 1; i < starts.size(); ++i)
    if (starts[i] <= starts[i - 1] || starts[i] - starts[i - 1] > kTextLineWidth) std::abort();
  if (size && starts.back() != size) std::abort();

  HexPreviewPages hex;
  if (!hex.Open(MemorySourceOpener(&bytes))) std::abort();
  if (hex.GetLineCount() != (size + 15) / 16) std::abort();

  text.SetLinesPerPage(perPage);
  hex.SetLinesPerPage(perPage);
  // Page sizes of -2 to 0 would leave the loops below standing still or going backwards, so these
  // step by one line.
  const int64_t step = perPage > 0 ? perPage : 1;
  for (int64_t first = 0; first <= text.GetLineCount(); first += step) (void)text.ShowPage(first);
  for (int64_t first = 0; first <= hex.GetLineCount(); first += step) (void)hex.ShowPage(first);

  for (uint32_t line = 0; line < text.GetLineCount(); ++line) {
    const uint32_t offset = text.OffsetFromLine(line);
    if (text.LineFromOffset(offset) != line) std::abort();
    const uint32_t row = hex.LineFromOffset(offset);
    if (row != offset / 16) std::abort();
    const uint32_t back = text.LineFromOffset(hex.OffsetFromLine(row));
    // The row's first byte must lie in the half-open span of the line found.
    if (starts[back] > row * 16u || row * 16u >= starts[back + 1]) std::abort();
  }
  return 0;
}
