#include "engine/read_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "records/memory/in_parallel.h"
#include "records/names/paths.h"
#include "records/reading/decompression.h"
#include "records/system/file_access_error.h"

namespace logsifter::engine {

Input::Input(std::string fileName) : file(fileName), namedAs(records::PlainLogName(fileName)) {}

ReadDriver::ReadDriver(const Input& input, const Context& context)
    : name_(records::NameWithoutPath(input.file)), context_(context) {
  source_.name(input.file);
  source_.openRead({.stopWaitingWhen = &context.stop->flag()});
}

records::LineReader& ReadDriver::inputBeforeRead() {
  if (reading_) {
    throw records::FileAccessError::Detailed(
        records::code::kNotOpenForReading,
        name_ + ": its reading is decided before a read, not while it is under way");
  }
  return source_;
}

namespace {

// A figure of a message: with digit grouping, and 0 as "0".
std::string FigureText(int64_t n, const RegionalSettings& settings) {
  return n == 0 ? "0" : CountText(n, settings);
}

}  // namespace

void ReadDriver::refuseIfChangedWhileRead() {
  refuseIfChanged(source_.source().changeWhileRead());
}

void ReadDriver::refuseIfChanged(const records::BlockSource::ChangeWhileRead& change) {
  const std::string where = " at byte " + FigureText(change.read, context_.settings) +
                            " while it was read: nothing of this read was kept";
  if (change.cut) {
    throw records::FileAccessError::Detailed(
        records::code::kInvalidData,
        name_ + " was cut to " + FigureText(change.size, context_.settings) + " bytes" + where);
  }
  if (change.replaced) {
    throw records::FileAccessError::Detailed(records::code::kInvalidData,
                                             name_ + " was replaced by another file" + where);
  }
}

namespace {

// The first byte after the first LF at or after `from`, or `end` where none stands before it.
int64_t LineStartFrom(records::BlockSource& input, int64_t from, int64_t end) {
  constexpr size_t kLook = 64 << 10;
  for (int64_t at = from; at < end;) {
    const std::string bytes = input.bytesAt(at, size_t(std::min<int64_t>(kLook, end - at)));
    if (bytes.empty()) return end;
    if (const size_t lf = bytes.find('\n'); lf != std::string::npos) return at + int64_t(lf) + 1;
    at += int64_t(bytes.size());
  }
  return end;
}

}  // namespace

std::vector<int64_t> ReadDriver::rangeStarts() {
  records::BlockSource& input = source_.source();
  const Budget& budget = context_.budget;
  // On two processors one reader and its thread reading ahead keep both at work already: ranges
  // gain nothing there for a list of millions of keys, whose joining costs more than they save
  // (measured 1.04 against the one reader).
  if (budget.processors < 3 || readBefore_ || !input.readableInRanges()) return {};
  const int64_t start = input.nextBlockAt();
  const int64_t end = input.fileSize();
  const int64_t most = (end - start) / std::max<int64_t>(1, budget.rangeBytes);
  const size_t ranges = size_t(std::clamp<int64_t>(most, 1, int64_t(budget.processors)));
  if (ranges < 2) return {};
  std::vector<int64_t> starts{start};
  for (size_t range = 1; range < ranges; ++range) {
    const int64_t nominal = start + (end - start) * int64_t(range) / int64_t(ranges);
    // A range begins where a line does: after the LF that ends the line its nominal start is in.
    // A line that reaches past it, found from the range before, leaves this one empty: it is not
    // looked through again.
    starts.push_back(starts.back() >= nominal ? starts.back()
                                              : LineStartFrom(input, nominal - 1, end));
  }
  starts.push_back(end);
  return starts;
}

ReadDriver::RangesRead ReadDriver::readRanges(
    const std::vector<int64_t>& starts, const ReadRange& readRange,
    const std::function<void(const LinesRead&)>& progress) {
  const size_t ranges = starts.size() - 1;
  struct Range {
    records::LineReader reader;
    RangeFigures figures;
    int64_t at = 0;
    bool inputEnded = false;
    std::exception_ptr failure;
  };
  std::vector<std::unique_ptr<Range>> readers;
  for (size_t range = 0; range < ranges; ++range) readers.push_back(std::make_unique<Range>());
  const StopRequest& stop = *context_.stop;
  // A failure of one range ends the others at their next line.
  std::atomic<bool> halted{false};
  std::mutex doneLock;
  std::condition_variable doneChanged;
  size_t done = 0;
  const auto readOne = [&](size_t range) {
    Range& r = *readers[range];
    try {
      r.reader.name(source_.source().fileName());
      r.reader.openReadHeld(source_.source().heldDescriptor(), {.plainText = true,
                                                                .stopWaitingWhen = &stop.flag(),
                                                                .pointSpacing = 0,
                                                                .bytesOnly = false,
                                                                .readAhead = false});
      r.reader.source().startAt(starts[range]);
      const int64_t end = starts[range + 1];
      readRange(range, r.reader, end, r.figures, halted);
      // A reader that met the end before any block stands where its range begins.
      const int64_t at = std::max(starts[range], r.reader.nextLineAt());
      r.inputEnded = r.reader.atEnd() && at < end;
      r.at = at;
    } catch (...) {
      r.failure = std::current_exception();
      halted = true;
    }
    const std::lock_guard lock(doneLock);
    ++done;
    doneChanged.notify_one();
  };
  // The progress is told on this thread, part 0, while each range is read on a thread of its own;
  // every one is joined before what they use goes.
  records::InParallel(ranges + 1, [&](size_t part) {
    if (part > 0) return readOne(part - 1);
    int64_t told = 0;
    std::unique_lock lock(doneLock);
    while (done < ranges) {
      doneChanged.wait_for(lock, std::chrono::milliseconds(50));
      int64_t lines = 0;
      int64_t bytes = 0;
      for (const auto& range : readers) {
        lines += range->figures.lines.load(std::memory_order_relaxed);
        bytes += range->figures.counted.load(std::memory_order_relaxed);
      }
      if (lines / ProgressStep > told / ProgressStep) {
        told = lines;
        lock.unlock();
        progress({.lines = int32_t(lines), .bytes = bytes});
        lock.lock();
      }
    }
  });
  // The failure of the range first in the file is the one the read had met first.
  for (const auto& range : readers) {
    if (range->failure) std::rethrow_exception(range->failure);
  }
  stop.throwIfRequested();
  RangesRead result;
  for (size_t range = 0; range < ranges; ++range) {
    Range& r = *readers[range];
    records::BlockSource& input = r.reader.source();
    refuseIfChanged(input.changeWhileRead());
    result.lines.push_back(int32_t(r.figures.lines.load()));
    result.counted += r.figures.counted.load();
    result.bytes = r.at - starts[0];
    if (!r.inputEnded) continue;
    // The input ends at a 0x1A where a line begins: the rest of the file as it stood is passed
    // over, as the reading on one thread passes over what it read of it.
    if (input.bytesAt(r.at, 1) == "\x1A") {
      result.bytes = starts.back() - starts[0];
      break;
    }
    // Else the file ended before the range did: it was cut while it was read.
    refuseIfChanged(
        {.cut = true, .replaced = false, .size = input.fileSize(), .read = starts[range + 1]});
  }
  for (const auto& range : readers) range->reader.close();
  source_.source().countReadInRanges(result.bytes);
  return result;
}

ReadFailure ReadFailureOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Stopped&) {
    return ReadFailure::kStopped;
  } catch (const std::bad_alloc&) {
    return ReadFailure::kOutOfMemory;
  } catch (const std::system_error& error) {
    return IsOutOfMemory(error) ? ReadFailure::kOutOfMemory : ReadFailure::kOther;
  } catch (const records::FileAccessError& error) {
    return error.code() == records::code::kInvalidData ? ReadFailure::kInputUnsound
                                                       : ReadFailure::kOther;
  } catch (...) {
    return ReadFailure::kOther;
  }
}

int32_t ReadFirstLines(const std::string& file, int32_t count, size_t longest,
                       const std::function<void(std::string_view line)>& show) {
  records::LineReader source;
  source.name(file);
  source.openRead();
  source.keepAtMost(longest);
  int32_t had = 0;
  for (int32_t shown = 0; shown < count; ++shown) {
    had += !source.atEnd();
    show(source.readLine().substr(0, longest));
  }
  source.close();
  return had;
}

void ReadListFile(const std::string& file,
                  const std::function<void(std::string_view header)>& header,
                  const std::function<void(std::string_view line)>& line) {
  records::LineReader list;
  list.name(file);
  list.openRead({.plainText = true});
  if (!S_ISREG(list.source().fileMode())) {
    throw records::FileAccessError::Detailed(
        records::code::kAccessDenied,
        records::RefusalText(file, list.source().fileMode(), 1, "read"));
  }
  std::string_view first = list.readLine();
  if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
  header(first);
  while (!list.atEnd()) line(list.readLine());
  list.close();
}

}  // namespace logsifter::engine
