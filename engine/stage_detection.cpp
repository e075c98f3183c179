#include "engine/engine.h"
#include "engine/input.h"
#include "engine/read_driver.h"
#include "engine/taken_logs.h"
#include "engine/what_is_new.h"
#include "records/bytes/utf8.h"
#include "records/lists/list_header.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/system/file_access_error.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

namespace {

// True when the date file's content is no longer the one its ID list was made from, as the record
// beside the list tells; a list made before there were such records is taken as it stands.
bool IdListOlderThan(const Input& dateFile) {
  const TakenLogs madeFrom(RecordOfKeyIndex(dateFile.namedAs));
  const TakenLog* from = madeFrom.newest(std::string(records::NameWithoutPath(dateFile.namedAs)));
  if (!from) return false;
  records::LineReader file;
  file.name(dateFile.file);
  file.openRead();
  const bool older = RelationOf(file, *from) != Relation::kSame;
  file.close();
  return older;
}

}  // namespace

// Tells the stage of a file from its name and the list beside it, and the commands that fit.
Stage DetectStage(const Input& log) {
  const std::string& input = log.namedAs;
  if (!records::IsDateFileName(input)) {
    const std::string dateList = records::DateListName(input);
    // A date list holds file names, not keys: there is nothing to extract. A log that grew since
    // its split is split again, from where it ended.
    if (records::FileExists(dateList)) {
      std::optional<EarlierSplit> earlier = EarlierSplitOf(log);
      if (earlier && !earlier->grown) earlier.reset();
      const bool another = !earlier && IsAnotherLogUnderItsName(log);
      std::string predecessor = RotatedPredecessorOf(log).value_or("");
      const bool sortDate = earlier.has_value() || another || !predecessor.empty();
      return {Stage::kRawLogWithDateList,
              dateList,
              true,
              sortDate,
              true,
              false,
              earlier,
              false,
              another,
              std::move(predecessor)};
    }
    return {Stage::kRawLog, dateList, false, true, false, false, std::nullopt};
  }
  const std::string idList = records::IdListName(input);
  if (records::FileExists(idList)) {
    const bool older = IdListOlderThan(log);
    return {Stage::kDateFileWithIdList, idList, true, false, older, true, std::nullopt, older};
  }
  return {Stage::kDateFile, idList, false, false, true, true, std::nullopt};
}

ListContents LoadList(const std::string& fileName) {
  ListContents contents;
  std::string scratch;
  ReadListFile(
      fileName,
      [&](std::string_view header) {
        // The header arrives before any entry, so a list with a bad header throws with no entries
        // gathered.
        if (!records::ParseListHeader(header, contents.header))
          throw records::ListError(records::HeaderErrorMessage(header));
      },
      [&](std::string_view line) {
        // Lengths are in UTF-16 units, and the first unit of each line is dropped: "xab" gives
        // "ab", while "x" or an empty line gives no entry.
        const records::Utf16Units length = records::Utf16Length(line);
        if (length > records::Utf16Units{1})
          contents.entries.emplace_back(records::Utf16Substring(line, {1}, length, scratch));
      });
  return contents;
}

std::string FileNamedByEntry(const std::string& listFile, const std::string& entry) {
  if (records::IsDateListName(listFile)) {
    const std::string dateFile(records::DateFileOfEntry(entry));
    RefuseIfUnfitForName(dateFile, [] { return "the date list's entry"; });
    return records::FolderOf(listFile) + "/" + dateFile;
  }
  if (records::IsIdListName(listFile)) {
    RefuseIfUnfitForName(entry, [] { return "the ID list's entry"; });
    const std::string prefix = records::KeyFilePrefix(records::DateFileOfIdList(listFile));
    if (!prefix.empty()) return records::KeyFileName(prefix, entry);
  }
  throw records::FileAccessError(records::code::kFileNotFound);
}

bool NamesDateFile(const std::string& listFile, const std::string& entry) {
  if (!records::IsDateListName(listFile)) return false;
  const std::string_view name = records::DateFileOfEntry(entry);
  // The date list's log: the list's name without what DateListName adds.
  const std::string log = listFile.substr(0, listFile.size() - records::DateListName("").size());
  return !name.empty() && name != records::NameWithoutPath(records::NullFileName(log));
}

}  // namespace logsifter::engine
