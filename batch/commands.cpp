#include "batch/commands.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/line_filter.h"
#include "engine/line_index.h"
#include "engine/texts.h"

namespace logsifter::batch {

// A line of data on standard output, its control characters escaped as on standard error; a
// line of any length is written as it goes, never held whole.
void PrintData(std::string_view text) {
  EndProgressLine();
  constexpr size_t kPiece = 64 * 1024;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    const std::string shown = Escaped(std::string(text.substr(at, kPiece)));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  }
  std::fputc('\n', stdout);
}

namespace {

// "1 line", "5,123,456 lines".
std::string CountWords(int64_t count, const std::string& word, const RegionalSettings& settings) {
  return (count == 0 ? "0" : CountText(count, settings)) + " " + word + (count == 1 ? "" : "s");
}

// The entries of a list file, or none when it does not exist.
std::vector<std::string> ListEntries(const std::string& fileName) {
  // A missing list gives no entries instead of a load error, so callers cannot tell it from a list
  // that holds none.
  if (!engine::FileExists(fileName)) return {};
  return engine::LoadList(fileName).entries;
}

// A file as Open leaves it: its stage, and the entries of its list.
struct Opened {
  engine::Stage stage;
  size_t listEntries = 0;
};

// Open as the window does it: the stage of the file, its list loaded, the notice of a raw log.
Opened Open(const engine::Input& input, const engine::Context& context, Report& report) {
  engine::UndoInterruptedSplit(input);
  const engine::Stage stage = engine::DetectStage(input);
  const size_t listEntries = stage.listExists ? ListEntries(stage.listFile).size() : 0;
  // The notice's paragraphs are separated by CR characters: a message each.
  if (stage.kind == engine::Stage::kRawLog) {
    const std::string_view notice = SplitFirstNoticeOnTerminal(context.settings);
    for (size_t start = 0; start < notice.size();) {
      const size_t end = std::min(notice.find('\r', start), notice.size());
      if (end > start) report.note(std::string(notice.substr(start, end - start)));
      start = end + 1;
    }
  }
  return {stage, listEntries};
}

}  // namespace

void RunPreview(const Options& o, const engine::Input& input, const engine::Context& context,
                Report& report, Summary& summary) {
  const bool json = o.json;
  int32_t number = 0;
  int64_t bytes = 0;
  const int32_t had = engine::Preview(input.file, SIZE_MAX, [&](std::string_view line) {
    ++number;
    bytes += int64_t(line.size());
    if (json) return summary.preview.emplace_back(line), void();
    EndProgressLine();
    std::fputs(PreviewLine(number, "").c_str(), stdout);
    PrintData(line);
  });
  // A summary lists the lines the file has; the text shows them as the window does.
  summary.preview.resize(std::min(summary.preview.size(), size_t(had)));
  summary.lines = json ? had : number;
  // What the figures count: the bytes of the lines read, the file's size beside them.
  summary.bytes = bytes;
  summary.size = engine::EntrySize(input.file);
  if (!json) {
    PrintData("....");
    PrintData("size: " + std::to_string(summary.size) + " bytes");
  }
  Open(input, context, report);
}

void RunLines(const Options& o, const engine::Input& input, const engine::Context& context, Report&,
              Summary& summary) {
  engine::LineIndex index(input.file);
  // The index is made, or brought up to the file, only when it does not reach the lines asked.
  if (index.lines() < o.from + o.count - 1) {
    index.extend(context.stop->flag());
    index.keep();
  }
  summary.size = engine::EntrySize(input.file);
  if (o.json) {
    // Each line is written as it is read: the lines asked cost no memory, however many.
    std::fputs(summary.jsonUpToShown().c_str(), stdout);
    summary.shownStreamed = true;
    summary.bytes = 0;
    index.read(o.from, o.count, SIZE_MAX, [&](const engine::ShownLine& line) {
      if (summary.lines++ > 0) std::fputc(',', stdout);
      summary.bytes += int64_t(line.text.size());
      std::fputs(JsonString(line.text).c_str(), stdout);
    });
  } else if (isatty(STDOUT_FILENO)) {
    summary.bytes = 0;
    index.read(o.from, o.count, SIZE_MAX, [&](const engine::ShownLine& line) {
      ++summary.lines;
      summary.bytes += int64_t(line.text.size());
      PrintData(line.text);
    });
  } else {
    // The bytes as they stand, the lines' own breaks included, as sed -n prints them.
    summary.bytes = 0;
    summary.lines = index.copyText(o.from, o.count, [&](std::string_view text) {
      summary.bytes += int64_t(text.size());
      std::fwrite(text.data(), 1, text.size(), stdout);
    });
  }
}

// The bytes of found lines written to a file or a pipe at once.
constexpr size_t kFoundBatchBytes = size_t(64) << 10;

void RunFind(const Options& o, const engine::Input& input, const engine::Context& context, Report&,
             Summary& summary) {
  const engine::Filter filter{.text = o.sought, .regex = o.regex, .matchCase = !o.ignoreCase};
  const bool terminal = isatty(STDOUT_FILENO);
  summary.size = engine::EntrySize(input.file);
  // Lines found are written a batch at a time: a find of many lines is not held by writing them
  // one by one.
  struct Batch {
    std::string lines;
    void write() {
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      lines.clear();
    }
    // The lines found before a stop or a failure are written all the same.
    ~Batch() { write(); }
  } batch;
  summary.lines = engine::FindLines(
                      input.file, filter, context.stop->flag(),
                      [&](const engine::FoundLine& line) {
                        char number[24];
                        const auto end =
                            std::to_chars(number, number + sizeof number, line.number).ptr;
                        if (terminal) {
                          return PrintData(std::string(number, end) + ":" + std::string(line.text));
                        }
                        batch.lines.append(number, end).append(1, ':');
                        batch.lines.append(line.text).append(1, '\n');
                        if (batch.lines.size() >= kFoundBatchBytes) batch.write();
                      })
                      .matched;
}

void RunStage(const Options& o, const engine::Input& input, const engine::Context& context,
              Report& report, Summary& summary) {
  const bool json = o.json;
  const auto [stage, listEntries] = Open(input, context, report);
  auto offered = [](bool enabled) { return enabled ? "yes" : "no"; };
  const char* kinds[] = {"raw log without a date list", "raw log with its date list",
                         "date file without an ID list", "date file with its ID list"};
  summary.stage = kinds[stage.kind];
  // Telling a stage reads no line of FILE.
  summary.bytes = 0;
  summary.offered = {stage.sortDate, stage.sortId, stage.extract};
  if (stage.listExists) summary.list = stage.listFile;
  summary.listEntries = int64_t(listEntries);
  if (json) return;
  PrintData("file: " + input.file);
  PrintData(std::string("stage: ") + kinds[stage.kind]);
  PrintData(std::string("sort-date: ") + offered(stage.sortDate));
  PrintData(std::string("sort-id: ") + offered(stage.sortId));
  PrintData(std::string("extract: ") + offered(stage.extract));
  PrintData("list entries: " + std::to_string(listEntries));
}

void RunSplitDate(const Options& o, const engine::Input& input, const engine::Context& context,
                  Report& report, Summary& summary) {
  engine::SplitResult result;
  try {
    result = engine::SplitByDate(input, context, o.again);
  } catch (const engine::AlreadySplit& refused) {
    throw std::runtime_error(std::string(refused.what()) + "; --again splits it whole again");
  }
  // The Null file is made with no "Extrating" line of its own; -v lists it with the others.
  if (!result.files.empty() && result.files.front().name == engine::NullFileName(input.namedAs)) {
    report.perFile(OutputLogLine(result.files.front().name));
  }
  if (result.predecessor)
    report.note(RotatedTailText(result.predecessor->file, result.predecessor->lines,
                                result.predecessor->unfinishedLineLeftOut));
  if (result.continued) {
    report.note("split the " + AmountText(result.continued->newBytes) + " appended since " +
                result.continued->since + ": " +
                CountWords(result.lines, "line", context.settings));
  }
  report.note(ListSavedText(result.dateList));
  summary.files = result.files;
  summary.list = result.dateList;
  summary.listEntries = result.listEntries;
  summary.lines = result.lines;
}

void RunKeyIndex(const Options&, const engine::Input& input, const engine::Context& context,
                 Report& report, Summary& summary) {
  const engine::KeyIndexResult result = engine::KeyIndex(input, context);
  report.note(ListSavedText(result.idList));
  summary.list = result.idList;
  summary.listEntries = result.keys;
  summary.lines = result.lines;
}

void RunExtract(const Options& o, const engine::Input& input, const engine::Context& context,
                Report& report, Summary& summary) {
  summary.list = o.list.empty() ? engine::DetectStage(input).listFile : o.list;
  const std::vector<std::string> keys = ListEntries(summary.list);
  if (const int32_t older = o.again ? 0 : engine::OlderKeyFiles(input)) {
    report.note(OlderKeyFilesText(older, input.file) + "; --again makes " +
                (older == 1 ? "it" : "them") + " anew");
  }
  summary.listEntries = engine::ExtractByKey(input, keys, context, o.again);
  report.note(FilesSavedText(int32_t(summary.listEntries), input.file));
}

void RunErrorSplit(const Options&, const engine::Input& input, const engine::Context& context,
                   Report&, Summary& summary) {
  const engine::ErrorSplitResult result = engine::ErrorSplit(input, context);
  // The names derive from namedAs and not from the file read, so they follow --name and
  // --output-dir.
  summary.files = {{engine::NewFileName(input.namedAs), result.clean},
                   {engine::ErrFileName(input.namedAs), result.other}};
  summary.lines = result.lines;
}

}  // namespace logsifter::batch
