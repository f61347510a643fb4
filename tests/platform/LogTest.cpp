/*
 * Writes through two logs and reads their files back from disk: one whose lines carry a full date,
 * a level and a number in brackets, the other with a bare time in front. The fixture gives each
 * test its own program folder, and its teardown clears the debug variable and resets the first
 * log, since both outlive a test. Lines of the first log pass through one strict pattern, so a
 * torn or doubled line shows up as a failure. The second log is compared byte for byte, because
 * its return values and its cut are counted in bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/OwnLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using testsupport::ProgramDirOverride;
using testsupport::ReadFileText;
using testsupport::ReadLines;

namespace {

// Group 2 is the level padded to five characters, so "INFO " keeps its trailing space in
// comparisons; group 4 is the text. The dot does not match a line break, so a stray one inside a
// record fails the match.
const std::regex kRecord(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (INFO |ERROR|TRACE|DEBUG) \[(\d+)\] (.*))");

struct Record {
  std::string level, text;
};

// A line that does not fit is reported and skipped, so the caller's count comes out short as well.
// ADD_FAILURE is used because the ASSERT macros need a function that returns void.
std::vector<Record> ReadRecords(const std::string& path) {
  std::vector<Record> records;
  for (const std::string& line : ReadLines(path)) {
    std::smatch m;
    if (!std::regex_match(line, m, kRecord)) {
      ADD_FAILURE() << "not a log record: " << line;
      continue;
    }
    records.push_back({m[2].str(), m[4].str()});
  }
  return records;
}

class Logs : public ::testing::Test {
 protected:
  // Runs while program_ still exists, so the log is reset before its folder goes. The variable is
  // removed first, so nothing after the reset can see it.
  void TearDown() override {
    unsetenv("SELVO_DEBUG");
    ResetLogForTesting();
  }
  std::string KestrixLog() const { return program_.file("Kestrix.log"); }
  std::string OwnLog() const { return program_.file("Bravik.log"); }
  ProgramDirOverride program_;
};

// A value cut to 32 bits would show here: the low half of 1 << 40 is 0, and so is that of
// INT64_MIN.
TEST_F(Logs, Int64FormatsGiveTheSameTextAsI64d) {
  // What "%I64d" printed for these values on the original platform.
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {{-1, "-1"}, {0, "0"}, {int64_t{1} << 40, "1099511627776"},
               {INT64_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) LogInfo("v=%" PRId64, c.value);
  std::vector<Record> records = ReadRecords(KestrixLog());
  // Must stop the test on a mismatch, as the loop below indexes cases by the number of records.
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].text, std::string("v=") + cases[i].text);
}

// Five calls give four records, as the debug one is dropped. The trace's own line break must not
// add a second one: the empty line would fail the pattern in ReadRecords.
TEST_F(Logs, OneLinePerRecordWithLevel) {
  LogInfo("info %d", 1);
  LogError("error %s", "two");
  ReleaseTrace("trace with its own line break\r\n");
  DebugTrace("not written: SELVO_DEBUG is not set");
  // 5003 bytes, with a three-byte character at the very end; the cut falls among the y's, so no
  // piece of that character may remain.
  LogInfo("%s", std::string(5000, 'y').append("\xE4\xB8\xAD").c_str());
  std::vector<Record> records = ReadRecords(KestrixLog());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, "INFO ");
  EXPECT_EQ(records[0].text, "info 1");
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].text, "error two");
  EXPECT_EQ(records[2].level, "TRACE");
  EXPECT_EQ(records[2].text, "trace with its own line break");
  // An over-long record is cut, still one line.
  EXPECT_LT(records[3].text.size(), 4096u);
  EXPECT_EQ(records[3].text.find_first_not_of('y'), std::string::npos);
}

TEST_F(Logs, DebugChannelOnlyWhenEnabled) {
  DebugTrace("off %d", 1);
  EXPECT_FALSE(DebugEnabled());
  setenv("SELVO_DEBUG", "1", 1);
  // The log is reset after the variable changes, so that the new setting is taken up. The single
  // record found later also proves that "off 1" left nothing behind.
  ResetLogForTesting();
  EXPECT_TRUE(DebugEnabled());
  DebugTrace("on %d", 2);
  std::vector<Record> records = ReadRecords(KestrixLog());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "DEBUG");
  EXPECT_EQ(records[0].text, "on 2");
}

TEST_F(Logs, ConcurrentRecordsStayWholeLinesInBothLogs) {
  constexpr int kThreads = 8, kRecords = 1000;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kRecords; ++i) {
        LogInfo("thread %d record %d %s", t, i, payload.c_str());
        WriteLog("thread %d record %d %s\r\n", t, i, payload.c_str());
      }
    });
  for (auto& th : threads) th.join();

  // One digit is enough for the thread number as long as kThreads is at most 10.
  const std::regex trace(R"(thread (\d) record (\d+) p{300})");
  // next[t] is the record number expected from thread t. Threads may interleave freely, but each
  // must count 0, 1, 2 and so on without a gap. A failed ASSERT leaves just this lambda, not the
  // test.
  auto check = [&](const std::vector<std::string>& texts) {
    ASSERT_EQ(texts.size(), size_t{kThreads} * kRecords);
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, trace)) << text;
      int t = std::stoi(m[1].str());
      EXPECT_EQ(std::stoi(m[2].str()), next[t]++);  // each thread's records in order
    }
  };
  std::vector<std::string> texts;
  for (const Record& r : ReadRecords(KestrixLog())) texts.push_back(r.text);
  check(texts);

  const std::string own = ReadFileText(OwnLog());
  texts.clear();
  const std::regex ownLine(R"(\d\d:\d\d:\d\d:\d{3} (.*))");
  size_t start = 0;
  // Split by hand at "\r\n" so that a last line without its break is noticed; after a whole last
  // line, start equals the size and the loop ends.
  while (start < own.size()) {
    size_t end = own.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "torn last line";
    std::string line = own.substr(start, end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, ownLine)) << line;
    texts.push_back(m[1].str());
    start = end + 2;
  }
  check(texts);
}

TEST_F(Logs, WriteLogLineFormatAndLength) {
  // The result counts the time prefix and the line break too: 13 + 23 + 2 = 38 bytes here.
  int n = WriteLog("%s %d\r\n", "RecoveryGraph::DoScan", 3);
  const std::string text = ReadFileText(OwnLog());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d:\d{3} RecoveryGraph::DoScan 3\r\n)")))
      << text;
  EXPECT_EQ(n, static_cast<int>(text.size()));

  n = WriteTraceLine("UiCtrl::Page::OnNext", 7);
  const std::string all = ReadFileText(OwnLog());
  // The second line is whatever follows the first one's bytes, which holds because the log
  // appends.
  const std::string second = all.substr(text.size());
  EXPECT_EQ(n, static_cast<int>(second.size()));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(second, m,
                               std::regex(R"(\d\d:\d\d:\d\d:\d{3} P\[(\d{4,})\]:T\[(\d{4,})\] run to UiCtrl::Page::OnNext 7\r\n)")));
}

// The limit covers the text without its 13-byte prefix "HH:MM:SS:mmm ". 666 three-byte characters
// make 1998 bytes and one more would reach 2001, so the cut steps back to 1998 and the result is
// 2011.
TEST_F(Logs, WriteLogCutsTo2000BytesOfWholeCharacters) {
  const struct {
    const char* what;
    std::string text;
    size_t keptBytes;
  } cases[] = {
      {"ascii", std::string(3000, 'a'), 2000},
      {"two-byte characters", [] { std::string s; for (int i = 0; i < 1500; ++i) s += "\xC3\xA9"; return s; }(), 2000},
      {"three-byte characters", [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xE4\xB8\xAD"; return s; }(), 1998},
      {"fits", std::string(1999, 'b'), 1999},
  };
  // The texts have no line break and none is added, so records run together in the file; offset
  // marks where the next one starts: 0, 2013, 4026, 6037.
  size_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int n = WriteLog("%s", c.text.c_str());
    EXPECT_EQ(n, static_cast<int>(13 + c.keptBytes));
    const std::string all = ReadFileText(OwnLog());
    ASSERT_EQ(all.size(), offset + 13 + c.keptBytes);
    EXPECT_EQ(all.substr(offset + 13), c.text.substr(0, c.keptBytes));
    offset = all.size();
  }
}

TEST_F(Logs, WriteLogAppendsAcrossRuns) {
  testsupport::WriteFileText(OwnLog(), "earlier run\r\n");
  WriteLog("first\r\n");
  ResetOwnLogForTesting();  // as a new process would
  WriteLog("second\r\n");
  std::vector<std::string> lines = ReadLines(OwnLog());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(lines[1].substr(13), "first");
  EXPECT_EQ(lines[2].substr(13), "second");
}

TEST_F(Logs, LogsStartOnceTheMissingFolderAppears) {
  const std::string dir = program_.file("later");
  SetModuleDirForTesting(dir + "/");
  ResetOwnLogForTesting();
  ResetLogForTesting();
  // The full length, 19, comes back although there is no folder to write to, so the result does
  // not tell whether the text reached the disk.
  EXPECT_EQ(WriteLog("lost\r\n"), 13 + 6);
  LogInfo("lost");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // No reset after mkdir: a failed open must be tried again on a later call. The lost text is not
  // kept for later, so each file has one line.
  WriteLog("kept\r\n");
  LogInfo("kept");
  std::vector<std::string> lines = ReadLines(dir + "/Bravik.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(13), "kept");
  std::vector<Record> records = ReadRecords(dir + "/Kestrix.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "kept");
  // The module folder outlives this body, so it is set back to the fixture's folder.
  SetModuleDirForTesting(program_.dir().dirWithSlash());
}

}  // namespace
