// Any line of a file by number: the index gives the lines the commands count, from any line on,
// for every kind of line end and for a compressed file; it grows with its file and starts again
// when the file is another; a kept index serves the next run, and one that is corrupt or foreign
// is passed over; a find goes either way from a line.
#include "engine/line_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "engine/engine.h"
#include "engine/files.h"
#include "records/bytes/content_hash.h"
#include "records/system/file_system.h"
#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;
using logsifter::engine::LineIndex;
using logsifter::engine::ShownLine;
using logsifter::engine::Sought;
using logsifter::engine::StopRequest;
using testing_files::WriteBytes;

class LineIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("line_index_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "cache");
    setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
  StopRequest stop_;
};

// Line `n`'s text, with the end given between lines.
std::string Numbered(int64_t from, int64_t count, const std::string& end) {
  std::string text;
  for (int64_t n = from; n < from + count; ++n)
    text += "line " + std::to_string(n) + ",2020-08-12 x" + end;
  return text;
}

std::vector<std::string> Texts(const std::vector<ShownLine>& lines) {
  std::vector<std::string> texts;
  for (const ShownLine& line : lines) texts.push_back(line.text);
  return texts;
}

// Every line of the file as the commands read it, one after another.
std::vector<std::string> AllLines(const std::string& file) {
  LineIndex whole(file);
  return Texts(whole.read(1, INT32_MAX));
}

TEST_F(LineIndexTest, AnyLineFromAnyLineOnAsGrepNumbersThem) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const int64_t n = 3 * LineIndex::IndexStep + 17;
  const std::vector<Case> cases = {
      {"lf", Numbered(1, n, "\n")},
      {"crlf", Numbered(1, n, "\r\n")},
      {"last line without its break", Numbered(1, n, "\n") + "tail"},
      {"a CR inside lines and one at the end", Numbered(1, n, "\r\r\n") + "end\r"},
      {"an end mark is a character", Numbered(1, n, "\n") + "\x1A" + "after"},
      {"lone CRs end nothing", std::string("a\rb\nc\n")},
      {"whole steps", Numbered(1, 2 * LineIndex::IndexStep, "\n")},
      {"whole steps and a torn line", Numbered(1, 2 * LineIndex::IndexStep, "\n") + "x"},
      {"end marks in a line, after a CR and at the end",
       Numbered(1, n, "\n") + "ab\x1A" + "cd\r\x1A" + Numbered(1, 9, "\n") + "\x1A"},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("log.csv");
    WriteBytes(file, c.bytes);
    const std::vector<std::string> all = AllLines(file);
    LineIndex index(file);
    index.extend(stop_.flag());
    EXPECT_TRUE(index.complete());
    ASSERT_EQ(index.lines(), int64_t(all.size()));
    // Numbered as grep -n numbers them: a line a LF, and a last one without it.
    const int64_t feeds = std::count(c.bytes.begin(), c.bytes.end(), '\n');
    EXPECT_EQ(index.lines(), feeds + (!c.bytes.empty() && c.bytes.back() != '\n'));
    // Kept, the index is taken back whole.
    index.keep();
    EXPECT_EQ(LineIndex(file).lines(), int64_t(all.size()));
    for (int64_t from :
         {int64_t(1), int64_t(2), LineIndex::IndexStep, LineIndex::IndexStep + 1,
          2 * LineIndex::IndexStep + 5, int64_t(all.size()), int64_t(all.size()) + 1}) {
      const std::vector<std::string> got = Texts(index.read(from, 3));
      std::vector<std::string> expected;
      for (int64_t i = from; i < from + 3 && i <= int64_t(all.size()); ++i)
        if (i >= 1) expected.push_back(all[size_t(i - 1)]);
      EXPECT_EQ(got, expected) << "from " << from;
    }
    // Read before any index: the same lines, read on from the start.
    EXPECT_EQ(Texts(LineIndex(file).read(int64_t(all.size()) - 1, 2)),
              std::vector(all.end() - std::min<ptrdiff_t>(2, ptrdiff_t(all.size())), all.end()));
  }
}

TEST_F(LineIndexTest, ALongLineShowsItsFirstBytesMarkedAsGoingOn) {
  const std::string file = path("long.csv");
  const std::string giant(3 * 1024 * 1024, 'g');
  WriteBytes(file, "first\n" + giant + "\n\xff\xfe bytes as they are\n");
  LineIndex index(file);
  index.extend(stop_.flag());
  const std::vector<ShownLine> lines = index.read(1, 5);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(lines[0].cut);
  EXPECT_TRUE(lines[1].cut);
  EXPECT_EQ(lines[1].text, giant.substr(0, logsifter::engine::ShownLineBytes));
  EXPECT_EQ(lines[2].text, "\xff\xfe bytes as they are");
  EXPECT_EQ(Texts(index.lastLines(2)), (std::vector<std::string>{lines[1].text, lines[2].text}));
}

// Lines shown in part never wait on a line of many MiB: before the index passes it, the lines
// end with it; once indexed, those after it are read from where they start, the index kept with
// those starts; whole lines are still read through.
TEST_F(LineIndexTest, ALineOfManyMiBIsNeverPassedOverToShowTheLinesAfterIt) {
  const std::string file = path("huge.csv");
  const std::string giant(24 * 1024 * 1024, 'g');
  WriteBytes(file, "first\n" + giant + "\nafter it\nlast\n");
  EXPECT_EQ(Texts(LineIndex(file).read(1, 5)).size(), 2u);
  LineIndex index(file);
  index.extend(stop_.flag());
  const std::vector<ShownLine> lines = index.read(1, 5);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].cut);
  EXPECT_EQ(lines[2].text, "after it");
  EXPECT_EQ(Texts(index.read(3, 2)), (std::vector<std::string>{"after it", "last"}));
  index.keep();
  EXPECT_EQ(Texts(LineIndex(file).read(2, 3)).back(), "last");
  std::vector<size_t> whole;
  index.read(2, 2, SIZE_MAX, [&](const ShownLine& line) { whole.push_back(line.text.size()); });
  EXPECT_EQ(whole, (std::vector<size_t>{giant.size(), 8}));
  // Asked for more than a view passes over, a line is read as far as asked, and told as going on.
  const std::vector<ShownLine> far = index.read(2, 1, 20 << 20);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].text.size(), size_t(20 << 20));
  EXPECT_TRUE(far[0].cut);
}

TEST_F(LineIndexTest, AGrowingFileIsIndexedOnAndAnotherAnew) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // the whole file afterwards
  };
  const int64_t n = LineIndex::IndexStep + 3;
  const std::string lines = Numbered(1, n, "\n");
  const std::vector<Case> cases = {
      {"grown by whole lines", lines, lines + Numbered(n + 1, n, "\n")},
      {"grown from a whole step", Numbered(1, 2 * LineIndex::IndexStep, "\n"),
       Numbered(1, 2 * LineIndex::IndexStep + 1, "\n") + "x"},
      {"its last line finished", lines + "torn", lines + "torn and whole\nnext\n"},
      {"a CR at its end followed by its LF", lines + "cr\r", lines + "cr\r\nnext\n"},
      {"cut", lines + Numbered(n + 1, 10, "\n"), lines},
      {"rewritten with other bytes", lines, "other\n" + lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("grows.csv");
    fs::remove(file);
    WriteBytes(file, c.before);
    LineIndex index(file);
    index.extend(stop_.flag());
    // The file changes in place, its inode the same.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.after;
    index.extend(stop_.flag());
    const std::vector<std::string> all = AllLines(file);
    EXPECT_EQ(index.lines(), int64_t(all.size()));
    EXPECT_EQ(Texts(index.read(1, INT32_MAX)), all);
    EXPECT_EQ(Texts(index.read(int64_t(all.size()) - 1, 2)),
              (std::vector<std::string>{all[all.size() - 2], all.back()}));
  }
}

TEST_F(LineIndexTest, AKeptIndexServesTheNextRunAndABadOneIsPassedOver) {
  const std::string file = path("kept.csv");
  const int64_t n = 2 * LineIndex::IndexStep + 1;
  WriteBytes(file, Numbered(1, n, "\n"));
  {
    LineIndex index(file);
    index.extend(stop_.flag());
    index.keep();
  }
  const std::string cache = LineIndex::CacheFileOf(file);
  ASSERT_TRUE(fs::exists(cache)) << cache;
  EXPECT_TRUE(cache.starts_with((folder_ / "cache" / "logsifter").string()));
  LineIndex kept(file);
  EXPECT_EQ(kept.lines(), n);
  EXPECT_TRUE(kept.complete());
  EXPECT_EQ(Texts(kept.read(n, 1)),
            std::vector<std::string>{"line " + std::to_string(n) + ",2020-08-12 x"});

  // Every byte of the kept index changed, and every length of it: none is taken, none harms.
  const std::string bytes = testing_files::ReadBytes(cache);
  for (size_t at = 0; at < bytes.size(); at += 7) {
    std::string bad = bytes;
    bad[at] = char(bad[at] ^ 0x40);
    LineIndex index(file);
    EXPECT_FALSE(index.takeKept(bad)) << at;
    EXPECT_FALSE(index.takeKept(bytes.substr(0, at))) << at;
  }
  // Another file's index, a link and a folder at the cache's name: the file is indexed anew.
  const std::string other = path("other.csv");
  WriteBytes(other, Numbered(1, n, "\n"));
  EXPECT_FALSE(LineIndex(other).takeKept(bytes));
  fs::remove(cache);
  fs::create_symlink(file, cache);
  EXPECT_EQ(LineIndex(file).lines(), 0);
  fs::remove(cache);
  fs::create_directory(cache);
  EXPECT_EQ(LineIndex(file).lines(), 0);
  LineIndex anew(file);
  anew.extend(stop_.flag());
  anew.keep();
  EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(LineIndexTest, FindGoesEitherWayFromALine) {
  const std::string file = path("find.csv");
  const int64_t n = 3 * LineIndex::IndexStep;
  std::string bytes = Numbered(1, n, "\n");
  WriteBytes(file, bytes);
  LineIndex index(file);
  index.extend(stop_.flag());
  struct Case {
    std::string text;
    bool matchCase;
    int64_t from;
    bool forwards;
    std::optional<int64_t> found;
  };
  const std::vector<Case> cases = {
      {"line 5000,", true, 1, true, 5000},
      {"line 5000,", true, 5000, true, 5000},
      {"line 5000,", true, 5001, true, std::nullopt},
      {"line 5000,", true, 12000, false, 5000},
      {"line 5000,", true, 5000, false, std::nullopt},
      {"LINE 9000,", true, 1, true, std::nullopt},
      {"LINE 9000,", false, 1, true, 9000},
      {"line 1,", true, n + 1, false, 1},
      {"absent", true, 1, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.find({c.text, c.matchCase}, c.from, c.forwards, stop_.flag()), c.found)
        << c.text << " from " << c.from << (c.forwards ? " forwards" : " backwards");
  }
  stop_.request();
  EXPECT_THROW(index.find(Sought{"absent", true}, 1, true, stop_.flag()),
               logsifter::engine::Stopped);
}

// A compressed file is read from the nearest of the points its index marks: the start of a gzip
// member or a deflate block (with the text before it), the start of a zstd frame. Its text is
// the plain file's from any line, through an index made now or kept; once the file's first
// compressed bytes are spoilt, a line far from them still reads, from a point.
TEST_F(LineIndexTest, ACompressedFileIsReadFromItsNearestPoint) {
  std::string plain;
  for (int n = 1; n <= 60000; ++n)
    plain += "KTQRZ-HNB" + std::to_string(n * 7919 % 10007) + ",2020-08-12,line " +
             std::to_string(n) + (n % 3 ? "\r\n" : "\n");
  const std::string file = path("log.csv");
  WriteBytes(file, plain);
  const int64_t lines = 60000;
  const std::vector<std::string> all = AllLines(file);
  struct Case {
    const char* name;
    std::string command;  // makes log.csv.x from log.csv
  };
  const std::vector<Case> cases = {
      {"gzip, one member", "gzip -6 -c log.csv > log.csv.x"},
      {"gzip, three members",
       "head -c 1000000 log.csv | gzip -c > log.csv.x && tail -c +1000001 log.csv | head -c "
       "1000000 | gzip -1 -c >> log.csv.x && tail -c +2000001 log.csv | gzip -c >> log.csv.x"},
      {"zstd, one frame", "zstd -q -c log.csv > log.csv.x"},
      {"zstd, frames",
       "split -b 700000 log.csv part. && for p in part.*; do zstd -q -c $p; done "
       "> log.csv.x && rm part.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("log.csv.x"));
    ASSERT_EQ(std::system(("cd " + folder_.string() + " && " + c.command).c_str()), 0);
    const std::string compressed = path("log.csv.x");
    LineIndex index(compressed, 64 * 1024);
    index.extend(stop_.flag());
    ASSERT_EQ(index.lines(), lines);
    index.keep();
    LineIndex kept(compressed, 64 * 1024);
    ASSERT_EQ(kept.lines(), lines);
    for (int64_t from : {int64_t(1), int64_t(4097), int64_t(31111), int64_t(59990)}) {
      const std::vector<std::string> expected(all.begin() + (from - 1),
                                              all.begin() + std::min<int64_t>(from + 9, lines));
      EXPECT_EQ(Texts(index.read(from, 10)), expected) << from;
      EXPECT_EQ(Texts(kept.read(from, 10)), expected) << from;
    }
    if (std::string(c.name) == "zstd, one frame") continue;  // one frame: points at its start only
    std::string spoilt = testing_files::ReadBytes(compressed);
    for (size_t i = 40; i < 2000; ++i) spoilt[i] = char(spoilt[i] ^ 0x5A);
    std::ofstream(compressed, std::ios::binary | std::ios::in | std::ios::out) << spoilt;
    EXPECT_EQ(Texts(index.read(59990, 10)),
              std::vector<std::string>(all.begin() + 59989, all.begin() + 59999));
    EXPECT_THROW(index.read(2, 1), logsifter::engine::FileAccessError);
  }
}

}  // namespace

namespace {

// A view reads and finds while its index is built on another thread: every line read is the
// line of its number.
TEST_F(LineIndexTest, ReadAndFindWhileTheIndexIsBuilt) {
  const std::string file = path("busy.csv");
  const int64_t n = 40 * LineIndex::IndexStep;
  WriteBytes(file, Numbered(1, n, "\n"));
  LineIndex index(file);
  std::thread indexing([&] { index.extend(stop_.flag()); });
  for (int64_t from = 1; from < n; from += 7919) {
    EXPECT_EQ(Texts(index.read(from, 1)), Texts(LineIndex(file).read(from, 1)));
    EXPECT_EQ(index.find({"line " + std::to_string(from) + ",", true}, from, true, stop_.flag()),
              from);
  }
  indexing.join();
  EXPECT_EQ(index.lines(), n);
}

}  // namespace

namespace {

// A FIFO's lines are gone once read: it is refused, never waited on.
TEST_F(LineIndexTest, APipeIsRefused) {
  const std::string fifo = path("fifo.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    LineIndex index(fifo);
    FAIL() << "a FIFO was taken";
  } catch (const logsifter::engine::FileAccessError& refused) {
    EXPECT_EQ(refused.code(), 5);
    EXPECT_NE(refused.detail().find("a FIFO"), std::string::npos) << refused.detail();
  }
}

}  // namespace

namespace {

// A run killed while it kept an index left its temporary: the next keeping removes it, and leaves
// those of runs still alive.
TEST_F(LineIndexTest, TemporariesOfGoneRunsGoWhenAnIndexIsKept) {
  const std::string file = path("log.csv");
  WriteBytes(file, Numbered(1, 10, "\n"));
  LineIndex index(file);
  index.extend(stop_.flag());
  index.keep();
  const std::string cache = LineIndex::CacheFileOf(file);
  // A number past the largest the system gives: a process that cannot be at work.
  long largest = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> largest;
  ASSERT_GT(largest, 0);
  const long gone = largest + 1;
  WriteBytes(cache + ".new." + std::to_string(gone), "half an index");
  WriteBytes(cache + ".new.1", "another run's, at work");
  index.keep();
  EXPECT_FALSE(fs::exists(cache + ".new." + std::to_string(gone)));
  EXPECT_TRUE(fs::exists(cache + ".new.1"));
  EXPECT_EQ(LineIndex(file).lines(), 10);
}

}  // namespace

namespace {

// A stop at any moment of indexing a compressed file ends the index with what it counted, closes
// what it opened and joins its reading ahead before the decompression goes; the next index counts
// the whole file.
TEST_F(LineIndexTest, AStopAtAnyMomentOfACompressedIndexEndsItWhole) {
  const std::string file = path("log.csv");
  constexpr int64_t kLines = 600000;
  WriteBytes(file, Numbered(1, kLines, "\n"));
  ASSERT_EQ(std::system(("gzip " + file).c_str()), 0);
  int moments = 0;
  for (int stopAt = 0;; ++stopAt) {
    SCOPED_TRACE("stopped at progress " + std::to_string(stopAt));
    std::atomic<bool> stop = stopAt == 0;
    int progressed = 0;
    {
      LineIndex index(file + ".gz");
      index.extend(stop, [&](int64_t, int64_t) {
        if (++progressed == stopAt) stop = true;
      });
      if (progressed < stopAt) break;  // every moment passed: the index ran to the end
      EXPECT_LE(index.lines(), kLines);
      ++moments;
    }
    EXPECT_EQ(testing_files::OpenFilesUnder(folder_), std::vector<std::string>{});
  }
  EXPECT_GT(moments, 3);
  LineIndex whole(file + ".gz");
  whole.extend(stop_.flag());
  EXPECT_EQ(whole.lines(), kLines);
}

}  // namespace

namespace {

// The kept indexes are the user's own: a cache folder that is a link, another user's or open to
// others' writes is neither read nor written, nor is any folder when no variable names the cache;
// an index of a file gone meanwhile is kept nowhere.
TEST_F(LineIndexTest, AnIndexIsKeptOnlyInTheUsersOwnCacheFolder) {
  const std::string file = path("log.csv");
  WriteBytes(file, Numbered(1, 10, "\n"));
  {
    LineIndex index(file);
    index.extend(stop_.flag());
    index.keep();
  }
  const std::string planted = testing_files::ReadBytes(LineIndex::CacheFileOf(file));
  ASSERT_FALSE(planted.empty());
  const std::string name = fs::path(LineIndex::CacheFileOf(file)).filename();

  const struct {
    const char* name;
    std::function<bool(const fs::path& cache)> make;  // false: cannot be made here
  } hostile[] = {
      {"a link to a folder of indexes",
       [&](const fs::path& cache) {
         fs::create_directories(folder_ / "elsewhere");
         WriteBytes((folder_ / "elsewhere" / name).string(), planted);
         fs::create_directory_symlink(folder_ / "elsewhere", cache / "logsifter");
         return true;
       }},
      {"another user's folder",
       [&](const fs::path& cache) {
         fs::create_directories(cache / "logsifter");
         WriteBytes((cache / "logsifter" / name).string(), planted);
         return geteuid() == 0 && chown((cache / "logsifter").c_str(), 4242, 4242) == 0;
       }},
      {"a folder others may write",
       [&](const fs::path& cache) {
         fs::create_directories(cache / "logsifter");
         WriteBytes((cache / "logsifter" / name).string(), planted);
         return chmod((cache / "logsifter").c_str(), 0777) == 0;
       }},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    const fs::path cache = folder_ / ("hostile-" + std::to_string(&c - hostile));
    fs::create_directories(cache);
    if (!c.make(cache)) continue;
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const auto before = testing_files::Snapshot(folder_);
    LineIndex index(file);
    EXPECT_EQ(index.lines(), 0) << "an index not the user's own was taken";
    index.extend(stop_.flag());
    index.keep();
    EXPECT_EQ(testing_files::Snapshot(folder_), before) << "written where it must not be";
  }

  // Neither variable: nothing kept, not even beside the working folder.
  unsetenv("XDG_CACHE_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  const fs::path working = fs::current_path();
  fs::current_path(folder_);
  const auto before = testing_files::Snapshot(folder_);
  {
    LineIndex index(file);
    index.extend(stop_.flag());
    index.keep();
  }
  EXPECT_TRUE(LineIndex::CacheFileOf(file).empty());
  // A file gone while it is indexed: its index is kept nowhere.
  setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  {
    LineIndex index(file);
    index.extend(stop_.flag());
    fs::remove(file);
    index.keep();
  }
  fs::current_path(working);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  auto expected = before;
  expected.erase("log.csv");
  EXPECT_EQ(testing_files::Snapshot(folder_), expected);
}

}  // namespace

namespace {

// Case ignored, a find folds it as the view's highlight does, beyond ASCII.
TEST_F(LineIndexTest, AFindWithCaseIgnoredFoldsEveryLetter) {
  const std::string file = path("folded.csv");
  WriteBytes(file,
             "\xC3\x9C"
             "BER alles,\xFF\n\xC3\xBC"
             "ber\nSTRASSE\nthe \xE2\x84\xAA"
             "elvin sign\n");
  LineIndex index(file);
  index.extend(stop_.flag());
  const struct {
    const char* text;
    bool matchCase;
    std::optional<int64_t> found;
  } cases[] = {
      {"\xC3\xBC"
       "ber",
       false, 1},  // über finds ÜBER
      {"\xC3\x9C"
       "BER",
       false, 1},
      {"\xC3\xBC"
       "ber",
       true, 2},
      {"strasse", false, 3},
      {"alles,\xFF", false, 1},  // a byte that is no UTF-8 matches itself
      {"kelvin", false, 4},      // the Kelvin sign folds to a k
      {"kelvin", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.find({c.text, c.matchCase}, 1, true, stop_.flag()), c.found) << c.text;
  }
  EXPECT_EQ(index.find({"KELVIN", false}, 5, false, stop_.flag()), 4) << "backwards";
}

}  // namespace

namespace {

// The index reads the file it indexed, opened once: a rotation that puts another file at the name
// changes no line shown until the index is made of the new file, and then every one.
TEST_F(LineIndexTest, LinesAreReadOfTheFileIndexedUntilAnotherAtItsNameIsIndexed) {
  const std::string file = path("app.csv");
  const int64_t n = 3 * LineIndex::IndexStep;
  WriteBytes(file, Numbered(1, n, "\n"));
  LineIndex index(file);
  index.extend(stop_.flag());
  fs::rename(file, file + ".1");
  WriteBytes(file, "new first\nnew second\n");
  EXPECT_EQ(Texts(index.read(n - 1, 2)), Texts(LineIndex(file + ".1").read(n - 1, 2)));
  EXPECT_EQ(index.find({"line 9000,", true}, 1, true, stop_.flag()), 9000);
  index.extend(stop_.flag());
  EXPECT_EQ(index.lines(), 2);
  EXPECT_EQ(Texts(index.read(1, 5)), (std::vector<std::string>{"new first", "new second"}));
}

// Passes every call through; at every read of the file, the index's figures are asked from
// another thread, which must be answered while the read waits: the index's lock is never held
// over a read of the file.
class AskedDuringARead : public logsifter::records::PosixFileSystem {
 public:
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
    if (index) {
      auto answer = std::make_shared<std::promise<void>>();
      std::future<void> answered = answer->get_future();
      {
        const std::lock_guard lock(askersMutex);
        askers.emplace_back([this, answer] {
          std::ignore = std::tuple(index->lines(), index->bytes(), index->complete());
          answer->set_value();
        });
      }
      ++reads;
      if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) ++unanswered;
    }
    return PosixFileSystem::pread(fd, buf, count, offset);
  }
  // Joined once the read is over: a lock held over it lets them go only then.
  void joinAskers() {
    for (std::thread& asker : askers) asker.join();
  }
  LineIndex* index = nullptr;
  std::atomic<int> reads = 0;
  std::atomic<int> unanswered = 0;
  std::mutex askersMutex;
  std::vector<std::thread> askers;
};

TEST_F(LineIndexTest, ItsFiguresAreToldWhileTheFileIsRead) {
  const std::string file = path("grows.csv");
  WriteBytes(file, Numbered(1, LineIndex::IndexStep + 5, "\n") + "torn");
  LineIndex index(file);
  index.extend(stop_.flag());
  std::ofstream(file, std::ios::binary | std::ios::app) << " and whole\n";
  AskedDuringARead seam;
  seam.index = &index;
  const logsifter::records::FileSystemOverride override(seam);
  // Every read of the extend: the identity, the fit, the torn line taken back, the count.
  index.extend(stop_.flag());
  seam.index = nullptr;
  seam.joinAskers();
  EXPECT_GT(seam.reads, 3);
  EXPECT_EQ(seam.unanswered, 0);
  EXPECT_EQ(index.lines(), LineIndex::IndexStep + 6);
}

}  // namespace

namespace {

// Another user of the machine plants an index, or a link to one, where a user's cache folder is
// named in a folder all may write (as /tmp): the user's view never takes it nor writes there.
// Run as two real users, so that the system's own rights hold; root makes them.
TEST_F(LineIndexTest, AnotherUsersPlantedOrLinkedCacheIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "two users are made by root";
  constexpr uid_t kOther = 4242;
  constexpr uid_t kUser = 4243;
  fs::permissions(folder_, fs::perms::all);
  const std::string file = path("app.csv");
  const int64_t n = 2 * LineIndex::IndexStep + 100;
  const std::string text = Numbered(1, n, "\n");
  WriteBytes(file, text);
  ASSERT_EQ(chown(file.c_str(), kUser, kUser), 0);
  // An index that fits the file but for one step, which sends line 4097 to line 8000.
  {
    LineIndex index(file);
    index.extend(stop_.flag());
    index.keep();
  }
  std::string planted = testing_files::ReadBytes(LineIndex::CacheFileOf(file));
  const size_t secondStep = std::string_view("logsifter line index 3\n").size() + 11 * 8 + 8;
  // Line 8000 starts after the 7999th line feed.
  uint64_t line8000 = 0;
  for (int line = 1; line < 8000; ++line) line8000 = text.find('\n', line8000) + 1;
  for (int i = 0; i < 8; ++i) planted[secondStep + size_t(i)] = char((line8000 >> (8 * i)) & 0xFF);
  const uint64_t sum =
      logsifter::records::ContentHashOf(std::string_view(planted).substr(0, planted.size() - 8));
  for (int i = 0; i < 8; ++i)
    planted[planted.size() - 8 + size_t(i)] = char((sum >> (8 * i)) & 0xFF);
  const std::string name = fs::path(LineIndex::CacheFileOf(file)).filename();
  {
    LineIndex tampered(file);
    ASSERT_TRUE(tampered.takeKept(planted)) << "the plant would be taken from the user's own cache";
    ASSERT_EQ(Texts(tampered.read(LineIndex::IndexStep + 1, 1)),
              std::vector<std::string>{"line 8000,2020-08-12 x"});
  }

  const std::string plant = path("plant");
  WriteBytes(plant, planted);
  fs::permissions(plant, fs::perms::all);
  const fs::path shared = folder_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // What the other user leaves: a cache folder of its own, open to all, with the plant in it, and
  // a link named as a second user's cache folder pointing at it.
  const auto asOther = [&] {
    return testing_files::ExitOf(testing_files::StartProgram(
        "/bin/sh", shared.string(),
        {"-c",
         "umask 0 && mkdir -p planted/logsifter linked && cp \"$0\" planted/logsifter/" + name +
             " && ln -s ../planted/logsifter linked/logsifter",
         plant},
        {.before = [] {
          if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0)
            _exit(126);
        }}));
  };
  ASSERT_EQ(asOther(), 0);
  const auto before = testing_files::Snapshot(shared);
  for (const char* cache : {"planted", "linked"}) {
    SCOPED_TRACE(cache);
    const pid_t user = fork();
    if (user == 0) {
      if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0) _exit(126);
      setenv("XDG_CACHE_HOME", (shared / cache).c_str(), 1);
      LineIndex index(file);
      const bool untouched = index.lines() == 0;
      index.extend(stop_.flag());
      const std::vector<ShownLine> line = index.read(LineIndex::IndexStep + 1, 1);
      index.keep();
      _exit(!untouched ? 1 : line.size() != 1 || line[0].text != "line 4097,2020-08-12 x" ? 2 : 0);
    }
    EXPECT_EQ(testing_files::ExitOf(user), 0) << "1: the plant was taken; 2: a wrong line";
    EXPECT_EQ(testing_files::Snapshot(shared), before) << "written where it must not be";
  }
}

}  // namespace
