#include "engine/input.h"
#include "records/list_file.h"

namespace logsifter::engine {

// Key index: save the sorted list of the distinct ID keys of a file.
KeyIndexResult KeyIndex(const std::string& input, const Context& context) {
  Events& events = *context.events;
  records::LineFile source;
  OpenInput(source, input, context, true);
  records::ListCollation collation(context.settings.collationLocale);
  records::WorkList WorkList(collation);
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
    // The keys are counted only once the list is made.
    if (LineCount % ProgressStep == 0) events.progress({LineCount, ByteCount, std::nullopt});
  }
  context.stop->throwIfRequested();
  source.close();
  events.progress({LineCount, ByteCount, WorkList.count()});

  const std::string idList = records::IdListName(input);
  WorkList.save(idList, LineCount);
  events.listSaved(idList);
  return {idList, LineCount, WorkList.count()};
}

}  // namespace logsifter::engine
