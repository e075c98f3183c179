#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "records/bytes/byte_scan.h"
#include "records/names/paths.h"
#include "records/reading/line_reader.h"
#include "records/rules/record_rules.h"
#include "records/system/file_access_error.h"
#include "records/writing/write_behind.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

namespace {

using records::FileAccessError;
using records::LineReader;
using records::LineWriter;
using testing_files::FaultyFileSystem;
using testing_files::ReadBytes;
using testing_files::TempDir;
using testing_files::WriteBytes;

std::vector<std::string> ReadAll(const std::string& path, size_t blockSize) {
  LineReader file(blockSize);
  file.name(path);
  file.openRead();
  std::vector<std::string> lines;
  while (!file.atEnd()) lines.emplace_back(file.readLine());
  return lines;
}

struct ReadingCase {
  const char* bytes;
  size_t size;
  std::vector<std::string> lines;
};

#define BYTES(s) s, sizeof(s) - 1

TEST(LineReading, BreaksAtEveryBlockSize) {
  const std::vector<ReadingCase> cases = {
      {BYTES(""), {}},
      {BYTES("a\r\nb"), {"a", "b"}},
      {BYTES("a\r\n"), {"a"}},
      {BYTES("a\r\n\r\n"), {"a", ""}},
      {BYTES("a\nb\n"), {"a", "b"}},
      {BYTES("a\rb\r\n"), {"ab"}},
      {BYTES("a\r"), {"a"}},
      {BYTES("a\x1A"
             "b\r\n"),
       {"a", "b"}},
      {BYTES("a\r\n\x1A"
             "b\r\n"),
       {"a"}},
      {BYTES("a\r\x1A"
             "b"),
       {"a", "b"}},
      {BYTES("\x1A"
             "abc"),
       {}},
      {BYTES("abcdefghij\r\nklmnopqrstuvwxyz\r\n"), {"abcdefghij", "klmnopqrstuvwxyz"}},
      {BYTES("\r\r\r\n"), {""}},
      {BYTES("x\xff\xfe\x00y\n"), {std::string("x\xff\xfe\x00y", 5)}},
  };
  TempDir dir;
  for (size_t blockSize :
       {size_t(1), size_t(2), size_t(3), size_t(7), LineReader::kDefaultBlockSize}) {
    for (const ReadingCase& c : cases) {
      const std::string path = dir.path("in");
      WriteBytes(path, std::string(c.bytes, c.size));
      EXPECT_EQ(ReadAll(path, blockSize), c.lines)
          << "block " << blockSize << " input "
          << testing::PrintToString(std::string(c.bytes, c.size));
    }
  }
}

TEST(LineReading, ReadPastTheEndGivesEmptyLinesAndReopeningStartsOver) {
  TempDir dir;
  WriteBytes(dir.path("in"), "first\r\nsecond\r\n");
  LineReader file(4);
  file.name(dir.path("in"));
  file.openRead();
  EXPECT_EQ(file.readLine(), "first");
  file.openRead();
  EXPECT_EQ(file.readLine(), "first");
  EXPECT_EQ(file.readLine(), "second");
  EXPECT_TRUE(file.atEnd());
  EXPECT_EQ(file.readLine(), "");
  EXPECT_EQ(file.readLine(), "");
}

TEST(LineReading, FindsEveryBreakAndTellsLengthsAroundTheScanWidth) {
  // Lines of every length across the scan's 16-, 32- and 64-byte steps, with and without a
  // character of three bytes and one UTF-16 unit at every place before the break: in one block
  // scanned where it is read, and in blocks whose line ends are listed ahead, 64 bytes a step,
  // where lines start at every offset of a step and run across blocks.
  TempDir dir;
  const std::string wide = "\xED\x95\x9C";
  for (size_t blockSize : {LineReader::kDefaultBlockSize, size_t(77), size_t(200)}) {
    for (size_t before = 0; before < 70; ++before) {
      for (bool hasWide : {false, true}) {
        const std::string line = std::string(before, 'a') + (hasWide ? wide : "") + "bbbbb";
        WriteBytes(dir.path("in"), line + "\r\n" + line + "\n" + line + "\r\n" + line + "\x1A");
        LineReader file(blockSize);
        file.name(dir.path("in"));
        file.openRead();
        for (int i = 0; i < 4; ++i) {
          ASSERT_FALSE(file.atEnd()) << before;
          EXPECT_EQ(file.readLine(), line) << blockSize << " " << before;
          EXPECT_EQ(file.lastLineLength().value, int64_t(before + (hasWide ? 1 : 0) + 5))
              << blockSize << " " << before;
        }
        EXPECT_TRUE(file.atEnd());
      }
    }
  }
}

TEST(LineReading, CountedBytesAreEachLinesUnitsAndTwoForItsBreak) {
  // Wide lines are counted from the list of their block: the count is what counting each line
  // would give, with lines of broken characters, four-byte characters, every kind of break and a
  // CR inside a line among them, asked after every line or every few, in blocks that cut lines
  // anywhere, read ahead or not.
  TempDir dir;
  const std::string lines[] = {"\xED\x95\x9C\xEA\xB8\x80, 12",
                               "plain",
                               "\xF0\x9F\x98\x80x",
                               "cut \xEA\xB0",
                               "\xEA\xB0\x80",
                               "",
                               "\xFF\xFE broken",
                               "\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80",
                               "\x80"};
  const std::string breaks[] = {"\r\n", "\n", "\r\x1A"};
  std::string text;
  std::vector<std::string> expected;
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string line = lines[random() % std::size(lines)];
    if (random() % 7 == 3) line += "\r\xEA\xB0\x80";  // a CR inside the line, dropped from it
    text += line + breaks[random() % std::size(breaks)];
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    expected.push_back(line);
  }
  WriteBytes(dir.path("in"), text);
  for (size_t blockSize :
       {size_t(5), size_t(64), size_t(77), size_t(4096), LineReader::kDefaultBlockSize}) {
    for (size_t askEvery : {size_t(1), size_t(4), size_t(1000)}) {
      LineReader file(blockSize);
      file.name(dir.path("in"));
      file.openRead();
      int64_t counted = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(file.readLine(), expected[i]) << blockSize << " " << i;
        file.countLastLine();
        counted += records::Utf16Length(expected[i]).value + 2;
        if (i % askEvery == 0) {
          ASSERT_EQ(file.countedBytes(), counted) << blockSize << " " << i;
        }
      }
      EXPECT_EQ(file.countedBytes(), counted) << blockSize << " " << askEvery;
    }
  }
}

TEST(LineReading, LengthCountsEveryPartOfALineGatheredFromBlocks) {
  // A wide character in the first block and plain bytes in the last: the length is that of the
  // whole line, whether it ends at the end of the file, at CR LF, or at a CR that ends a block.
  TempDir dir;
  const std::string line = "\xED\x95\x9C" + std::string("abcdefgh");
  for (const char* end : {"", "\r\n", "\r"}) {
    for (size_t blockSize = 1; blockSize <= 12; ++blockSize) {
      WriteBytes(dir.path("in"), line + end);
      LineReader file(blockSize);
      file.name(dir.path("in"));
      file.openRead();
      EXPECT_EQ(file.readLine(), line) << blockSize;
      EXPECT_EQ(file.lastLineLength().value, 9) << blockSize << " " << testing::PrintToString(end);
    }
  }
}

TEST(LineWriting, EveryLineGetsItsEndAndLinesArriveByteForByte) {
  TempDir dir;
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80";
  const std::string invalid = "\xC3\x28\xFF";
  for (const std::string end : {"\r\n", "\n"}) {
    for (size_t blockSize : {size_t(1), size_t(5), LineWriter::kDefaultBlockSize}) {
      LineWriter file(blockSize, end);
      file.name(dir.path("out"));
      file.create();
      file.writeLine("");
      file.writeLine(korean);
      file.writeLine(invalid);
      file.close();
      EXPECT_EQ(ReadBytes(dir.path("out")), end + korean + end + invalid + end) << blockSize;
    }
  }
}

TEST(LineWriting, BuffersWrittenBehindLandAtTheirPlaces) {
  // Files of tiny buffers filled in turn, their full buffers written behind with one spare going
  // round between them, lines longer than a buffer among them; the last bytes handed over
  // together before the files close, as a batch of key files ends.
  TempDir dir;
  records::WriteBehind behind(1, 16);
  std::vector<std::unique_ptr<LineWriter>> files;
  std::vector<std::string> expected(3);
  std::vector<char> buffers(3 * 16);
  for (size_t f = 0; f < 3; ++f) {
    files.push_back(std::make_unique<LineWriter>(std::span(buffers).subspan(f * 16, 16)));
    files[f]->name(dir.path("out" + std::to_string(f)));
    files[f]->createTemporary();
    files[f]->writeBehind(behind);
  }
  for (int i = 0; i < 300; ++i) {
    const size_t f = size_t(i * 7 % 3);
    const std::string line = std::to_string(i) + std::string(size_t(i % 40), char('a' + f));
    files[f]->writeLine(line);
    expected[f] += line + "\r\n";
  }
  for (auto& file : files) file->handOverRest();
  for (auto& file : files) file->close();
  for (size_t f = 0; f < 3; ++f)
    EXPECT_EQ(ReadBytes(dir.path("out" + std::to_string(f))), expected[f]);
}

TEST(LineWriting, CreateEmptiesAndNamingAgainWritesOutTheBuffer) {
  TempDir dir;
  WriteBytes(dir.path("out"), "old content that is longer\r\n");
  LineWriter file;
  file.name(dir.path("out"));
  file.create();
  file.writeLine("new");
  file.name(dir.path("other"));
  EXPECT_EQ(ReadBytes(dir.path("out")), "new\r\n");
  {
    LineWriter own;
    own.name(dir.path("own"));
    own.create();
    own.writeLine("kept");
  }
  EXPECT_EQ(ReadBytes(dir.path("own")), "kept\r\n");
}

// Lines of every kind of ending, some longer than the blocks they are read in.
std::string MixedLog() {
  std::string log;
  for (int i = 0; i < 300; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(size_t(i * 7 % 40), 'x');
    if (i % 11 == 0) line += "\xED\x95\x9C";
    log += line;
    log += i % 13 == 0 ? "\n" : i % 17 == 0 ? "\r\x1A" : i % 19 == 0 ? "\rgoes on\r\n" : "\r\n";
  }
  return log;
}

TEST(LineCopying, RunsOfLinesArriveAsWrittenLineByLine) {
  // Lines go to two outputs in runs of varying length, with lines written directly between them;
  // the outputs must hold what writing every line would give, whatever the blocks' sizes. The
  // second ends its lines with LF: runs that stand with CR LF in the block are not its lines.
  TempDir dir;
  WriteBytes(dir.path("in"), MixedLog());
  for (size_t inBlock : {size_t(5), size_t(16), size_t(64), LineReader::kDefaultBlockSize}) {
    for (size_t outBlock : {size_t(8), size_t(100), LineWriter::kOutputBlockSize}) {
      LineReader in(inBlock);
      in.name(dir.path("in"));
      in.openRead();
      std::vector<std::unique_ptr<LineWriter>> outs;
      std::string expected[2];
      const std::string ends[2] = {"\r\n", "\n"};
      for (const char* name : {"a", "b"}) {
        outs.push_back(std::make_unique<LineWriter>(outBlock, ends[outs.size()]));
        outs.back()->name(dir.path(name));
        outs.back()->create();
      }
      size_t target = 0;
      for (int i = 0; !in.atEnd(); ++i) {
        const std::string_view line = in.readLine();
        if (i % 10 > i % 7) target = 1 - target;
        if (i % 5 == 0) {
          outs[target]->writeLine("direct");
          expected[target] += "direct" + ends[target];
        }
        expected[target] += std::string(line) + ends[target];
        in.copyLineTo(*outs[target]);
      }
      in.close();
      for (auto& out : outs) out->close();
      EXPECT_EQ(ReadBytes(dir.path("a")), expected[0]) << inBlock << " " << outBlock;
      EXPECT_EQ(ReadBytes(dir.path("b")), expected[1]) << inBlock << " " << outBlock;
    }
  }
}

TEST(LineCopying, HeldLinesAreWrittenWhicheverFileEndsFirst) {
  enum End { kOutputClosed, kInputClosed, kOutputDropped, kInputDropped };
  TempDir dir;
  WriteBytes(dir.path("in"), "a\r\nb\r\nc\r\n");
  for (End end : {kOutputClosed, kInputClosed, kOutputDropped, kInputDropped}) {
    auto in = std::make_unique<LineReader>();
    auto out = std::make_unique<LineWriter>();
    in->name(dir.path("in"));
    in->openRead();
    out->name(dir.path("out"));
    out->create();
    in->atEnd();
    in->readLine();
    in->copyLineTo(*out);
    in->readLine();
    in->copyLineTo(*out);
    if (end == kOutputClosed) out->close();
    if (end == kInputClosed) in->close();
    if (end == kOutputDropped) out.reset();
    if (end == kInputDropped) in.reset();
    if (in && in->source().isOpen()) {
      EXPECT_EQ(in->readLine(), "c") << end;
    }
    out.reset();
    in.reset();
    EXPECT_EQ(ReadBytes(dir.path("out")), "a\r\nb\r\n") << end;
  }
}

TEST(LineFileErrors, AFailedWriteOfHeldLinesIsTheOutputsAndTheInputStillCloses) {
  TempDir dir;
  WriteBytes(dir.path("in"), "one\r\ntwo\r\nthree\r\nfour\r\n");
  for (bool atRefill : {true, false}) {  // or when the input closes
    FaultyFileSystem full;
    full.only = "write";
    full.failAt = 1;
    full.error = ENOSPC;
    records::FileSystemOverride seam(full);
    LineReader in(atRefill ? 12 : LineReader::kDefaultBlockSize);
    LineWriter out(4);  // too small to take the held lines: they are written from the block
    in.name(dir.path("in"));
    in.openRead();
    out.name(dir.path("out"));
    out.create();
    int code = 0;
    try {
      while (!in.atEnd()) {
        in.readLine();
        in.copyLineTo(out);
        if (!atRefill) break;
      }
      in.close();
    } catch (const FileAccessError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, 112) << atRefill;
    EXPECT_EQ(in.source().isOpen(), atRefill) << atRefill;
    EXPECT_TRUE(out.isOpen());
  }
}

TEST(LineAppending, CutsAnEndMarkAmongTheLast128Bytes) {
  TempDir dir;
  const std::string farMark = std::string("\x1A") + std::string(199, 'p') + "\r\n";
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"x\r\n\x1A", "x\r\nnew\r\n"},
      {"x\r\n\x1A"
       "junk\x1A",
       "x\r\nnew\r\n"},
      {farMark, farMark + "new\r\n"},
      {"", "new\r\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.path("log"), c.before);
    LineWriter file;
    file.name(dir.path("log"));
    file.openAppend();
    file.writeLine("new");
    file.close();
    EXPECT_EQ(ReadBytes(dir.path("log")), c.after);
  }
}

TEST(LineAppending, FollowsTheLastByteOfAFileOver4GiB) {
  TempDir dir;
  const off_t size = (off_t(1) << 32) + 3;
  WriteBytes(dir.path("big"), "");
  std::filesystem::resize_file(dir.path("big"), size);
  LineWriter file;
  file.name(dir.path("big"));
  file.openAppend();
  file.writeLine("end");
  file.close();
  EXPECT_EQ(std::filesystem::file_size(dir.path("big")), uintmax_t(size) + 5);
  EXPECT_EQ(records::EntrySize(dir.path("big")), int64_t(size) + 5);
}

TEST(LineFileErrors, CodesAndMessages) {
  TempDir dir;
  WriteBytes(dir.path("exists"), "a\r\n");
  auto failure = [](auto operation) -> std::pair<int, std::string> {
    try {
      operation();
    } catch (const FileAccessError& error) {
      return {error.code(), error.what()};
    }
    return {0, ""};
  };
  LineReader file;
  using Result = std::pair<int, std::string>;
  EXPECT_EQ(failure([&] {
              file.name(dir.path("missing"));
              file.openRead();
            }),
            Result(2, "File not found"));
  EXPECT_EQ(failure([&] {
              file.name(dir.path("no-folder/file"));
              file.openRead();
            }),
            Result(3, "Invalid filename"));
  EXPECT_EQ(failure([&] { file.name(dir.path(std::string(300, 'n'))); }),
            Result(3, "Invalid filename"));
  EXPECT_EQ(failure([&] {
              file.name(dir.path("exists"));
              file.close();
            }),
            Result(103, "I/O error 103"));
  EXPECT_EQ(failure([&] { file.readLine(); }), Result(104, "I/O error 104"));
  LineWriter output;
  EXPECT_EQ(failure([&] { output.writeLine("x"); }), Result(105, "I/O error 105"));
  EXPECT_EQ(failure([&] {
              file.name(dir.root().string());
              file.openRead();
            }),
            Result(5, "File access denied"));

  LineWriter writer;
  writer.name(dir.path("exists"));
  writer.create();
  EXPECT_EQ(failure([&] {
              file.name(dir.path("exists"));
              file.openRead();
            }),
            Result(32, "I/O error 32"));
  writer.close();

  FaultyFileSystem denied;
  denied.failAt = 1;
  denied.only = "open";
  denied.error = EACCES;
  {
    records::FileSystemOverride seam(denied);
    EXPECT_EQ(failure([&] {
                output.name(dir.path("exists"));
                output.create();
              }),
              Result(5, "File access denied"));
  }
}

TEST(LineFileErrors, FullDiskLosesTheFailedBlockAndStaysOpen) {
  TempDir dir;
  for (bool shortWrite : {false, true}) {
    FaultyFileSystem full;
    full.only = "write";
    full.failAt = shortWrite ? 0 : 2;
    full.shortWrites = shortWrite;
    full.error = ENOSPC;
    records::FileSystemOverride seam(full);
    LineWriter file(8);
    file.name(dir.path("out"));
    file.create();
    int code = 0;
    std::string message;
    try {
      for (int i = 0; i < 3; ++i) file.writeLine("abcdef");  // a full block each
    } catch (const FileAccessError& error) {
      code = error.code();
      message = error.what();
    }
    EXPECT_EQ(code, 112);
    EXPECT_EQ(message, "I/O error 112");
    EXPECT_TRUE(file.isOpen());
  }
}

TEST(LineFileErrors, AReadFailedAheadIsRaisedWhenItsBlockIsReached) {
  // Blocks after the first are read ahead of the lines in use; a failure among them surfaces
  // only where the lines before it have been read.
  TempDir dir;
  WriteBytes(dir.path("in"), "l1\r\nl2\r\nl3\r\nl4\r\n");
  FaultyFileSystem failing;
  failing.only = "read";
  failing.failAt = 3;
  records::FileSystemOverride seam(failing);
  LineReader file(4);  // a line a block
  file.name(dir.path("in"));
  file.openRead();
  EXPECT_EQ(file.readLine(), "l1");
  EXPECT_EQ(file.readLine(), "l2");
  int code = 0;
  try {
    file.readLine();
  } catch (const FileAccessError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, records::CodeForErrno(EIO, dir.path("in")));
  file.close();
}

TEST(LineReading, TheFirstLinesOfALongFileCostOneRead) {
  // A preview wants the first lines only: nothing past the first block is read for it.
  TempDir dir;
  WriteBytes(dir.path("in"), "l1\r\nl2\r\nl3\r\nl4\r\n");
  FaultyFileSystem counting;
  counting.only = "read";
  records::FileSystemOverride seam(counting);
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  const auto before = threads();
  LineReader file(4);  // a line a block
  file.name(dir.path("in"));
  file.openRead();
  EXPECT_EQ(file.readLine(), "l1");
  // No thread was started to read ahead, which would read past the first block.
  EXPECT_EQ(threads(), before);
  file.close();
  EXPECT_EQ(counting.calls, 1);
  file.openRead();
  for (const char* line : {"l1", "l2", "l3", "l4"}) EXPECT_EQ(file.readLine(), line);
  EXPECT_TRUE(file.atEnd());
}

TEST(FileNames, ExistsTestAndNameWithoutPath) {
  TempDir dir;
  WriteBytes(dir.path("file"), "x");
  EXPECT_TRUE(records::FileExists(dir.path("file")));
  EXPECT_FALSE(records::FileExists(dir.root().string()));
  EXPECT_FALSE(records::FileExists(""));
  EXPECT_FALSE(records::FileExists(dir.path("missing")));
  LineWriter locker;
  locker.name(dir.path("file"));
  locker.create();
  EXPECT_TRUE(records::FileExists(dir.path("file")));

  EXPECT_EQ(records::NameWithoutPath("/logs/app.csv"), "app.csv");
  EXPECT_EQ(records::NameWithoutPath("app.csv"), "app.csv");
  EXPECT_EQ(records::NameWithoutPath("/logs/"), "");
  EXPECT_EQ(records::NameWithoutPath("D:\\logs\\app.csv"), "D:\\logs\\app.csv");
}

TEST(FileNames, EntrySizeReadsTheFolderWithoutOpening) {
  TempDir dir;
  WriteBytes(dir.path("f"), std::string(1536, 'x'));
  EXPECT_EQ(records::EntrySize(dir.path("f")), 1536);
  EXPECT_EQ(records::EntrySize(dir.path("missing")), -1);
  EXPECT_EQ(records::EntrySize(""), -1);
}

}  // namespace
