#include "engine/read_driver.h"

#include <sys/stat.h>

#include <new>
#include <system_error>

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
  const records::BlockSource::ChangeWhileRead change = source_.source().changeWhileRead();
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
