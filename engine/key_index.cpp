#include "engine/input.h"
#include "engine/read_driver.h"
#include "records/lists/key_list.h"
#include "records/names/output_names.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

namespace {

// Key index: gather the ID key of every line, then save the sorted list of the distinct keys.
class KeyIndexing {
 public:
  KeyIndexing(ReadDriver& source, const Input& input, const Context& context)
      : source_(source),
        input_(input),
        context_(context),
        collation_(context.settings.collationLocale) {}

  void begin() { context_.events->readingStarted(context_.now(), {}); }

  void line(std::string_view line) {
    keys_.add(records::RecordKey(line, context_.layout, scratch_));
  }

  // The keys are counted only once they are collated.
  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = std::nullopt});
  }

  KeyIndexResult finish(const LinesRead& read) {
    source_.close();
    const int32_t keys = keys_.collate();
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = keys});
    const std::string idList = records::IdListName(input_.namedAs);
    keys_.save(idList, read.lines);
    context_.events->listSaved(idList);
    return {idList, read.lines, keys};
  }

 private:
  ReadDriver& source_;
  const Input& input_;
  const Context& context_;
  records::ListCollation collation_;
  // The keys are gathered exactly while the log is read, and collated once at the end.
  records::KeyList keys_{collation_};
  std::string scratch_;
};

KeyIndexResult IndexKeys(const Input& input, const Context& context) {
  // Two Key index or Extract runs of one file would make the same outputs: the second fails with
  // code 32 before it makes anything; the input stays open to readers.
  const HeldOutputs onePerFile = LockKeyOutputs(input);
  UndoInterruptedSplit(input);
  ReadDriver source(input, context);
  KeyIndexing keyIndex(source, input, context);
  return source.read(keyIndex);
}

}  // namespace

KeyIndexResult KeyIndex(const Input& input, const Context& context) {
  return WithinMemory("making the key index", [&] { return IndexKeys(input, context); });
}

}  // namespace logsifter::engine
