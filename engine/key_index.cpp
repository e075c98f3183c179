#include <array>
#include <span>

#include "engine/input.h"
#include "records/lists/key_list.h"
#include "records/names/output_names.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

namespace {

// Key index: save the sorted list of the distinct ID keys of a file.
KeyIndexResult IndexKeys(const Input& input, const Context& context) {
  Events& events = *context.events;
  // Two Key index or Extract runs of one file would make the same outputs: the second fails with
  // code 32 before it makes anything; the input stays open to readers.
  const records::OutputLock onePerFile(input.namedAs);
  records::LineReader source;
  OpenInput(source, input, context);
  records::ListCollation collation(context.settings.collationLocale);
  // The keys are gathered exactly while the log is read, and collated once at the end.
  records::KeyList WorkList(collation);
  int32_t LineCount = 0;
  int64_t ByteCount = 0;
  events.readingStarted(context.now(), {});

  // The keys of a few lines are added together: a list of millions of keys is added to at the
  // speed of its memory.
  std::array<std::string, records::TextIndex::kBatch> gathered;
  std::array<std::string_view, records::TextIndex::kBatch> batch;
  size_t waiting = 0;
  std::string scratch;
  while (!source.atEnd()) {
    const std::string_view line = source.readLine();
    context.stop->throwIfRequested();
    gathered[waiting].assign(records::RecordKey(line, context.layout, scratch));
    batch[waiting] = gathered[waiting];
    if (++waiting == batch.size()) {
      WorkList.addAll(batch);
      waiting = 0;
    }
    AddOne(LineCount);
    ByteCount += CountedBytes(source);
    // The keys are counted only once they are collated.
    if (LineCount % ProgressStep == 0)
      events.progress({.lines = LineCount, .bytes = ByteCount, .outputs = std::nullopt});
  }
  context.stop->throwIfRequested();
  WorkList.addAll(std::span(batch).first(waiting));
  source.close();
  const int32_t keys = WorkList.collate();
  events.progress({.lines = LineCount, .bytes = ByteCount, .outputs = keys});

  const std::string idList = records::IdListName(input.namedAs);
  WorkList.save(idList, LineCount);
  events.listSaved(idList);
  return {idList, LineCount, keys};
}

}  // namespace

KeyIndexResult KeyIndex(const Input& input, const Context& context) {
  return WithinMemory("making the key index", [&] { return IndexKeys(input, context); });
}

}  // namespace logsifter::engine
