// Compressed logs read as the plain text they hold: every command makes the same files from a log,
// its gzip file (one member or several) and its zstd file (one frame or several); a stream cut
// short or corrupt ends the command with an error naming the file and the byte, leaving nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/read_driver.h"
#include "records/reading/line_reader.h"
#include "records/system/file_access_error.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace records = logsifter::records;
namespace engine = logsifter::engine;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using logsifter::engine::Context;
using testing_files::FilesIn;

// A log of a few megabytes, so that reading ahead and several compressed blocks take part: runs of
// three dates, forty keys, clean and other records, CR LF and LF breaks.
std::string SampleLog() {
  std::string log;
  for (int i = 0; i < 60000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%cKEY%09d", i % 3 == 0 ? 'M' : 'X', i % 40);
    log += std::string(key) + ",2020-08-1" + std::to_string(i / 7000 % 3) + ",record " +
           std::to_string(i) + " of the sample log" + (i % 11 == 0 ? "\n" : "\r\n");
  }
  return log;
}

void Run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A zstd skippable frame of `payload`, as parallel compressors write before their frames.
std::string SkippableFrame(const std::string& payload) {
  std::string frame = "\x5A\x2A\x4D\x18";
  for (int shift = 0; shift < 32; shift += 8) frame += char((payload.size() >> shift) & 0xFF);
  return frame + payload;
}

// Writes `plain` compressed as `format` to `path`: "gz", "gz members" (three members one after
// another), "zst", "zst frames" (two frames), "pzstd" (as the parallel compressor writes it, a
// skippable frame first), "zst long window" (a frame that asks for a 512 MiB window), "zst
// skippable frames" (skippable frames before, between and after two frames).
void Compress(const std::string& plain, const std::string& format, const std::string& path) {
  testing_files::TempDir parts;
  const std::string all = parts.path("all");
  testing_files::WriteBytes(all, plain);
  if (format == "gz" || format == "zst") {
    Run((format == "gz" ? "gzip -6 -c " : "zstd -q -3 -c ") + all + " > " + path);
    return;
  }
  if (format == "pzstd") return Run("pzstd -q -f -p 2 " + all + " -o " + path);
  // Read from a pipe, the compressor keeps the window asked for whatever the log's size.
  if (format == "zst long window") return Run("zstd -q --long=29 -c < " + all + " > " + path);
  if (format == "zst skippable frames") {
    const std::string half = parts.path("half");
    testing_files::WriteBytes(half, plain.substr(0, plain.size() / 2));
    testing_files::WriteBytes(all, plain.substr(plain.size() / 2));
    Run("zstd -q -c " + half + " > " + half + ".zst && zstd -q -c " + all + " > " + all + ".zst");
    testing_files::WriteBytes(path,
                              SkippableFrame("before") + testing_files::ReadBytes(half + ".zst") +
                                  SkippableFrame("") + testing_files::ReadBytes(all + ".zst") +
                                  SkippableFrame("after"));
    return;
  }
  const size_t count = format == "gz members" ? 3 : 2;
  const size_t size = plain.size() / count + 1;
  Run(": > " + path);
  for (size_t i = 0; i < count; ++i) {
    const std::string part = parts.path("part" + std::to_string(i));
    testing_files::WriteBytes(part, plain.substr(i * size, size));
    Run((format == "gz members" ? "gzip -c " : "zstd -q -c ") + part + " >> " + path);
  }
}

struct EngineRun {
  logsifter::engine::StopRequest stop;
  logsifter::engine::Events events;
  Context context;
  EngineRun() {
    context.budget.openFiles = 256;
    context.now = [] { return 46000.25; };
    context.settings.collationLocale = "en_US";
    context.stop = &stop;
    context.events = &events;
  }
};

// Every command, in the order a user takes them: the log split by date, Error split of the log,
// then Key index and Extract of one date file, compressed as the log was.
Files EveryCommand(const std::string& log, const std::string& format, const std::string& suffix) {
  testing_files::TempDir dir;
  const std::string input = dir.path("app.csv" + suffix);
  format.empty() ? testing_files::WriteBytes(input, log) : Compress(log, format, input);
  EngineRun run;
  logsifter::engine::SplitByDate(input, run.context);
  logsifter::engine::ErrorSplit(input, run.context);
  const std::string dateFile = dir.path("app.csv_2020-08-11.csv");
  const std::string dateInput = dateFile + suffix;
  if (!format.empty()) Compress(testing_files::ReadBytes(dateFile), format, dateInput);
  const auto index = logsifter::engine::KeyIndex(dateInput, run.context);
  const auto keys = logsifter::engine::LoadList(index.idList).entries;
  logsifter::engine::ExtractByKey(dateInput, keys, run.context);
  Files files = FilesIn(dir.root());
  files.erase("app.csv" + suffix);
  // A compressed input: the copy made of the date file, or the date file itself compressed.
  if (!format.empty()) files.erase("app.csv_2020-08-11.csv" + suffix);
  return files;
}

TEST(CompressedInput, EveryCommandMakesTheFilesOfThePlainLog) {
  const std::string log = SampleLog();
  const Files plain = EveryCommand(log, "", "");
  ASSERT_GT(plain.size(), 40u);
  const struct {
    const char* format;
    const char* suffix;
  } cases[] = {{"gz", ".gz"},
               {"gz members", ".gz"},
               {"zst", ".zst"},
               {"zst frames", ".zst"},
               {"pzstd", ".zst"},
               {"zst long window", ".zst"},
               {"zst skippable frames", ".zst"},
               {"gz", ""}};  // told by its first bytes, whatever its name
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " named " + c.suffix);
    Files expected = plain;
    if (std::string(c.suffix).empty()) expected.erase("app.csv_2020-08-11.csv");
    EXPECT_EQ(testing_files::DifferingFiles(EveryCommand(log, c.format, c.suffix), expected),
              std::vector<std::string>{});
  }
}

TEST(CompressedInput, TheProgressRunsOnTheCompressedBytes) {
  testing_files::TempDir dir;
  Compress(SampleLog(), "gz", dir.path("app.csv.gz"));
  EngineRun run;
  const auto result = logsifter::engine::ErrorSplit(dir.path("app.csv.gz"), run.context);
  EXPECT_EQ(result.bytes, int64_t(fs::file_size(dir.path("app.csv.gz"))));
  const std::vector<std::string> preview = logsifter::engine::Preview(dir.path("app.csv.gz"));
  EXPECT_EQ(preview.front(), "MKEY000000000,2020-08-10,record 0 of the sample log");
}

TEST(CompressedInput, AStreamCutShortOrCorruptEndsTheCommandLeavingNothing) {
  const std::string log = SampleLog();
  for (const std::string format : {"gz", "zst"}) {
    testing_files::TempDir made;
    Compress(log, format, made.path("whole"));
    const std::string whole = testing_files::ReadBytes(made.path("whole"));
    std::string corrupt = whole;
    for (size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i)
      corrupt[i] = char(~corrupt[i]);
    const struct {
      const char* damage;
      std::string bytes;
    } cases[] = {{"cut short", whole.substr(0, whole.size() / 2)},
                 {"cut before its trailer", whole.substr(0, whole.size() - 3)},
                 {"corrupt", corrupt},
                 {"followed by junk", whole + "junk"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(format + " " + c.damage);
      for (const char* command : {"split by date", "error split", "key index"}) {
        SCOPED_TRACE(command);
        testing_files::TempDir dir;
        const std::string input = dir.path("app.csv_2020-08-11.csv." + format);
        testing_files::WriteBytes(input, c.bytes);
        EngineRun run;
        try {
          if (command == std::string("split by date"))
            logsifter::engine::SplitByDate(input, run.context);
          if (command == std::string("error split"))
            logsifter::engine::ErrorSplit(input, run.context);
          if (command == std::string("key index")) logsifter::engine::KeyIndex(input, run.context);
          ADD_FAILURE() << "no error";
        } catch (const records::FileAccessError& failure) {
          // The window shows the code's text; what was found where is the detail.
          EXPECT_EQ(failure.code(), 13);
          EXPECT_EQ(std::string(failure.what()), "I/O error 13");
          EXPECT_NE(failure.detail().find(" at byte "), std::string::npos) << failure.detail();
        }
        EXPECT_EQ(FilesIn(dir.root()).size(), 1u);
      }
    }
  }
}

TEST(CompressedInput, AWindowAboveTheLimitIsSaidSoNotCorrupt) {
  // A frame whose header asks for a window of 2^35 bytes, then one raw block of one line.
  const std::string line = "KEY,2020-08-10,x\n";
  std::string frame("\x28\xB5\x2F\xFD\x00\xC8", 6);
  const uint32_t block = 1u | uint32_t(line.size()) << 3;
  for (int shift = 0; shift < 24; shift += 8) frame += char((block >> shift) & 0xFF);
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("app.csv.zst"), frame + line);
  EngineRun run;
  try {
    logsifter::engine::ErrorSplit(dir.path("app.csv.zst"), run.context);
    ADD_FAILURE() << "no error";
  } catch (const records::FileAccessError& failure) {
    EXPECT_EQ(failure.code(), 13);
    EXPECT_NE(failure.detail().find("a window of 32768 MiB, above the limit of "),
              std::string::npos)
        << failure.detail();
  }
}

TEST(CompressedInput, APipeIsToldByItsFirstBytesHoweverSlowlyTheyCome) {
  const std::string log = SampleLog();
  for (const std::string format : {"gz", "zst"}) {
    SCOPED_TRACE(format);
    testing_files::TempDir dir;
    Compress(log, format, dir.path("log.compressed"));
    const std::string compressed = testing_files::ReadBytes(dir.path("log.compressed"));
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One byte first, the rest after a pause.
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out << compressed.substr(0, 1) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      out << compressed.substr(1);
    });
    EngineRun run;
    const auto result = logsifter::engine::ErrorSplit({fifo, dir.path("log.csv")}, run.context);
    writer.join();
    EXPECT_EQ(result.lines, 59999);
    testing_files::WriteBytes(dir.path("plain.csv"), log);
    logsifter::engine::ErrorSplit(dir.path("plain.csv"), run.context);
    EXPECT_EQ(testing_files::ReadBytes(dir.path("log.csv_Err.csv")),
              testing_files::ReadBytes(dir.path("plain.csv_Err.csv")));
  }
}

TEST(CompressedInput, OnlyALogWhoseContentIsCompressedLosesItsSuffix) {
  testing_files::TempDir dir;
  testing_files::WriteBytes(dir.path("notes.gz"), "AAAAAAAAAAAAA,2020-08-12,plain\r\n");
  Compress("KEY,2020-08-12,packed\r\n", "gz", dir.path("packed.csv.gz"));
  Compress("KEY,2020-08-12,packed\r\n", "zst", dir.path("packed.csv.zst"));
  EXPECT_EQ(logsifter::engine::Input(dir.path("notes.gz")).namedAs, dir.path("notes.gz"));
  EXPECT_EQ(logsifter::engine::Input(dir.path("packed.csv.gz")).namedAs, dir.path("packed.csv"));
  EXPECT_EQ(logsifter::engine::Input(dir.path("packed.csv.zst")).namedAs, dir.path("packed.csv"));
  EngineRun run;
  const auto result = logsifter::engine::SplitByDate(dir.path("notes.gz"), run.context);
  EXPECT_EQ(result.dateList, dir.path("notes.gz_ClassDate.csv"));
  EXPECT_TRUE(fs::exists(dir.path("notes.gz_2020-08-12.csv")));
}

// A list is read as the plain text it is: one whose first bytes are those of a compressed file
// fails its header as any list of another header does.
TEST(ListFile, AListIsNeverToldToBeCompressed) {
  testing_files::TempDir dir;
  for (const std::string first : {"\x1F\x8B\x08", "\x28\xB5\x2F\xFD"}) {
    testing_files::WriteBytes(dir.path("app.csv_ClassDate.csv"),
                              first + "\r\napp.csv_Null.csv,0,x\r\n");
    try {
      logsifter::engine::LoadList(dir.path("app.csv_ClassDate.csv"));
      ADD_FAILURE() << "loaded";
    } catch (const records::ListError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + first + "' is not a valid integer value");
    }
  }
}

// Where a reading begins is told before its first block: told after, it fails, and says so.
TEST(CompressedInput, WhereAReadBeginsIsToldBeforeItsFirstBlock) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, "first\r\nsecond\r\n");
  records::LineReader reader;
  reader.name(log);
  reader.openRead();
  EXPECT_EQ(reader.readLine(), "first");
  records::ContentHash hash;
  for (const auto& late : std::vector<std::function<void()>>{
           [&] { reader.source().startAt(7); }, [&] { reader.source().hashWhatIsRead(&hash); }}) {
    try {
      late();
      ADD_FAILURE() << "told after the first block";
    } catch (const records::FileAccessError& error) {
      EXPECT_EQ(error.code(), records::code::kNotOpenForReading);
    }
  }
  // Told again from the start, it is taken.
  reader.rewind();
  reader.source().startAt(7);
  EXPECT_EQ(reader.readLine(), "second");
  reader.close();
}

// A sink reads the lines the driver gives it: the input itself is out of its reach while a read is
// under way, at its first line as at its end, and within reach again between reads.
TEST(CompressedInput, ASinkCannotReachTheInputWhileItIsRead) {
  testing_files::TempDir dir;
  const std::string log = dir.path("app.csv");
  testing_files::WriteBytes(log, "first\nsecond\n");
  EngineRun run;
  engine::ReadDriver driver(log, run.context);
  struct Sink {
    std::vector<int> codes;
    void reach(engine::ReadDriver& driver) {
      try {
        driver.inputBeforeRead();
        codes.push_back(0);
      } catch (const records::FileAccessError& error) {
        codes.push_back(error.code());
      }
    }
    void begin(engine::ReadDriver& driver) { reach(driver); }
    void line(engine::ReadDriver& driver, std::string_view) { reach(driver); }
    void progress(const engine::LinesRead&) {}
    int64_t finish(engine::ReadDriver& driver, const engine::LinesRead&) {
      reach(driver);
      return driver.inputFacts().fileSize();
    }
  } sink;
  EXPECT_EQ(driver.read(sink, {.header = false,
                               .outputsAtStart = std::nullopt,
                               .progressAtEnd = true,
                               .readsAgain = true}),
            13);
  EXPECT_EQ(sink.codes, std::vector<int>(4, records::code::kNotOpenForReading));
  driver.inputBeforeRead();
  driver.close();
}

}  // namespace
