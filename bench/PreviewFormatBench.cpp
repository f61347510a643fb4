// selvo-bench preview-format: the preview readers over the largest files they are given.
//
//   rtf_mb_s         the RTF reader over a generated 100 MiB RTF (text with a formatting change
//                    about every 20 bytes, \'hh and \u), read from a file in 64 KiB chunks; MB/s
//                    over the bytes it read (it stops at 16 M characters: rtf_read_mb says how
//                    far that is); rtf_cpu_mb_s the same over the process's CPU time, which a
//                    busy machine disturbs less; rtf_peak_rss_mb the peak resident memory after it
//   text_index_s     opening the text pages of a 100 MiB text file (window and line table)
//   cfb_chain_60k_s  the Word/Excel test on 60,000 root streams chained by right-sibling links,
//   cfb_800k_s       and on a 100 MiB file of about 800,000, the Word stream last
// Times are medians of --runs runs (3).

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "filesel/preview/format/CompoundFile.h"
#include "filesel/preview/format/FilePreviewPages.h"
#include "filesel/preview/format/PreviewSource.h"
#include "filesel/preview/format/RtfReader.h"
#include "tests/support/CompoundFileWriter.h"

namespace {

constexpr size_t kHundredMiB = 100u << 20;

double CpuSecondsNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The machine's one-minute load average: a shared build machine makes wall-clock figures noisy.
double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Counts how far the reader read.
class CountingSource : public PreviewSource {
 public:
  explicit CountingSource(PreviewSource& inner) : inner_(inner) {}
  bool Length(uint64_t* out) override { return inner_.Length(out); }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
    const int64_t got = inner_.ReadAt(offset, buffer, size);
    if (got > 0 && offset + static_cast<uint64_t>(got) > end_) end_ = offset + static_cast<uint64_t>(got);
    return got;
  }
  uint64_t end() const { return end_; }

 private:
  PreviewSource& inner_;
  uint64_t end_ = 0;
};

void WriteRtf(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\n";
  const char* units[] = {"Plain words {\\b bold} ", "caf\\'e9 {\\i au} lait ", "\\cf1 red\\cf0  text\\par\n",
                         "\\u8364? {\\ul under} ", "more {\\fs28 size} ok\n"};
  std::string chunk;
  size_t written = 0, i = 0;
  while (written < kHundredMiB - 2) {
    chunk.clear();
    while (chunk.size() < 65536) chunk += units[i++ % 5];
    const size_t n = std::min(chunk.size(), kHundredMiB - 2 - written);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  out << "}\n";
}

void WriteText(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(3);
  std::string chunk;
  size_t written = 0;
  while (written < kHundredMiB) {
    chunk.clear();
    while (chunk.size() < 65536) {
      const size_t len = rng() % 240;
      for (size_t k = 0; k < len; ++k) chunk += (k % 17 == 3) ? "\xC3\xA9" : "x";
      chunk += '\n';
    }
    const size_t n = std::min(chunk.size(), kHundredMiB - written);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

void WriteChain(const std::string& path, size_t count) {
  std::vector<std::u16string> names;
  names.reserve(count);
  for (size_t i = 1; i < count; ++i) names.push_back(u"Stream" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  names.push_back(u"WordDocument");
  const testsupport::CfbFile f = testsupport::WriteCompoundFile(testsupport::RootWithChain(names));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
}

template <typename F>
double MedianSeconds(int runs, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const double t0 = bench::SecondsNow();
    f();
    times.push_back(bench::SecondsNow() - t0);
  }
  return bench::Median(times);
}

int RunPreviewFormat(const std::vector<std::string>& args) {
  const int runs = std::max(1, std::atoi(bench::Option(args, "--runs", "3").c_str()));
  char dirTemplate[] = "/tmp/selvo-bench-preview-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string rtf = dir + "/big.rtf", text = dir + "/big.txt", chain = dir + "/chain.ole", big = dir + "/big.ole";

  WriteRtf(rtf);
  uint64_t readBytes = 0;
  bool cut = false;
  size_t runsMade = 0;
  std::vector<double> rtfCpu;
  const double rtfSeconds = MedianSeconds(runs, [&] {
    const double c0 = CpuSecondsNow();
    FilePreviewSource file(rtf);
    CountingSource counting(file);
    const RtfDocument doc = ParseRtf(counting);
    readBytes = counting.end();
    cut = doc.cut;
    runsMade = doc.runs.size();
    rtfCpu.push_back(CpuSecondsNow() - c0);
  });
  const double rss = PeakRssMiB();

  WriteText(text);
  bool textOk = true;
  const double textSeconds = MedianSeconds(runs, [&] {
    TextPreviewPages pages;
    textOk = textOk && pages.Open(text);
  });

  WriteChain(chain, 60000);
  WriteChain(big, 800000);
  bool chainOk = true, bigOk = true;
  const double chainSeconds = MedianSeconds(runs, [&] { chainOk = chainOk && IsOfficeCompoundFile(chain); });
  const double bigSeconds = MedianSeconds(runs, [&] { bigOk = bigOk && IsOfficeCompoundFile(big); });
  for (const std::string& p : {rtf, text, chain, big}) std::remove(p.c_str());
  rmdir(dir.c_str());

  const double rtfCpuSeconds = bench::Median(rtfCpu);
  std::printf("{\"bench\":\"preview-format\",\"rtf_mb_s\":%.1f,\"rtf_cpu_mb_s\":%.1f,\"rtf_read_mb\":%.1f,\"rtf_cut\":%s,\"rtf_runs\":%zu,"
              "\"rtf_peak_rss_mb\":%.1f,\"text_index_s\":%.4f,\"cfb_chain_60k_s\":%.4f,\"cfb_800k_s\":%.4f,"
              "\"answers_ok\":%s,\"load_average\":%.1f}\n",
              static_cast<double>(readBytes) / 1e6 / rtfSeconds, static_cast<double>(readBytes) / 1e6 / rtfCpuSeconds,
              static_cast<double>(readBytes) / 1e6,
              cut ? "true" : "false", runsMade, rss, textSeconds, chainSeconds, bigSeconds,
              textOk && chainOk && bigOk ? "true" : "false", LoadAverage());
  return textOk && chainOk && bigOk ? 0 : 1;
}

BenchCommand g_previewFormat("preview-format", "[--runs N]   RTF reader, text line table, compound-file test",
                             &RunPreviewFormat);

}  // namespace
