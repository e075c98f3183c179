#include "engine/input.h"
#include "records/list_file.h"

namespace logsifter::engine {

// Key index: save the sorted list of the distinct ID keys of a file.
KeyIndexResult KeyIndex(const std::string& input, const Context& context) {
  Events& events = *context.events;
  records::LineFile source;
  OpenInput(source, input, context, true);
  records::ListCollation collation(context.settings.collationLocale);
  // The keys are gathered exactly while the log is read, and collated once at the end.
  records::KeyList WorkList(collation);
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  events.readingStarted(context.now(), {});

  std::string scratch;
  while (!source.atEnd()) {
    const std::string_view line = source.readLine();
    context.stop->throwIfRequested();
    WorkList.add(records::RecordKey(line, context.layout, scratch));
    AddOne(LineCount);
    ByteCount += CountedBytes(source);
    // The keys are counted only once they are collated.
    if (LineCount % ProgressStep == 0) events.progress({LineCount, ByteCount, std::nullopt});
  }
  context.stop->throwIfRequested();
  source.close();
  const int32_t keys = WorkList.collate();
  events.progress({LineCount, ByteCount, keys});

  const std::string idList = records::IdListName(input);
  WorkList.save(idList, LineCount);
  events.listSaved(idList);
  return {idList, LineCount, keys};
}

}  // namespace logsifter::engine
