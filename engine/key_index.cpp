#include "engine/input.h"
#include "engine/output_locks.h"
#include "engine/read_driver.h"
#include "engine/taken_logs.h"
#include "engine/what_is_new.h"
#include "records/bytes/content_hash.h"
#include "records/lists/key_list.h"
#include "records/names/output_names.h"
#include "records/names/paths.h"
#include "records/writing/durable.h"

namespace logsifter::engine {

namespace {

// Key index: gather the ID key of every line, then save the sorted list of the distinct keys. A
// date file that grew since its ID list continues it: the list's keys first, as seen before, then
// those of the new lines only; a record beside the list keeps the extent of the file it was made
// from.
class KeyIndexing {
 public:
  KeyIndexing(records::ContentHash& hash, const Input& input, const Context& context,
              const TakenLogs& madeFrom, const ToTake& toTake)
      : hash_(hash),
        input_(input),
        context_(context),
        madeFrom_(madeFrom),
        earlier_(toTake.continues),
        idList_(records::IdListName(input.namedAs)),
        collation_(context.settings.collationLocale),
        start_(toTake.start) {}

  void begin(ReadDriver&) {
    // The keys of the list stand in the order first seen of the file's lines before the new ones.
    if (earlier_)
      ReadListFile(
          idList_, [](std::string_view) {}, [&](auto key) { keys_.add(key); });
  }

  // The keys of a range of the file's lines. The first range's go to the list itself, which they
  // begin; each later one's to a list of its own, added to the list in the file's order: every key
  // keeps the text it was first seen with.
  struct Part {
    std::unique_ptr<records::KeyList> own;
    records::KeyList* keys;
    const RecordLayout* layout;
    std::string scratch;
    void line(std::string_view line, bool unended) {
      // A key cut short by a writer mid-line is no key: the line is read again whole next time.
      if (unended) [[unlikely]]
        return;
      keys->add(records::RecordKey(line, *layout, scratch));
    }
  };
  Part part(size_t range) {
    if (range == 0) return {nullptr, &keys_, &context_.layout, {}};
    auto own = std::make_unique<records::KeyList>(collation_);
    records::KeyList* keys = own.get();
    return {std::move(own), keys, &context_.layout, {}};
  }
  void join(std::vector<Part>& parts) {
    std::vector<records::KeyList*> later;
    for (size_t range = 1; range < parts.size(); ++range) later.push_back(parts[range].keys);
    keys_.addAllOf(later);
    // Their keys are the list's now: their memory goes before the collation's.
    for (Part& part : parts) part.own.reset();
  }

  // The keys are counted only once they are collated.
  void progress(const LinesRead& read) {
    context_.events->progress({.lines = read.lines, .bytes = read.bytes, .outputs = collated_});
  }

  KeyIndexResult finish(ReadDriver& source, const LinesRead& read) {
    const TakenLog taken = TakenIn(source.inputFacts(), hash_, start_, read.lines, earlier_,
                                   std::string(records::NameWithoutPath(input_.namedAs)));
    collated_ = keys_.collate();
    // The header counts every line of the file.
    keys_.save(idList_, int32_t(taken.lines));
    madeFrom_.save(taken, false);
    return {idList_, read.lines, *collated_};
  }

 private:
  records::ContentHash& hash_;
  const Input& input_;
  const Context& context_;
  const TakenLogs& madeFrom_;
  const TakenLog* const earlier_;
  const std::string idList_;
  records::ListCollation collation_;
  // The keys are gathered exactly while the log is read, and collated once at the end.
  records::KeyList keys_{collation_};
  const int64_t start_;
  std::optional<int32_t> collated_;
};

KeyIndexResult IndexKeys(const Input& input, const Context& context) {
  // Two Key index or Extract runs of one file would make the same outputs: the second fails with
  // code 32 before it makes anything; the input stays open to readers.
  const HeldOutputs onePerFile = LockKeyOutputs(input);
  UndoInterruptedSplit(input);
  records::ContentHash hash;
  ReadDriver source(input, context);
  const TakenLogs madeFrom(RecordOfKeyIndex(input.namedAs));
  const ToTake toTake = ToTakeInKeyIndex(source.inputBeforeRead(), hash, madeFrom,
                                         std::string(records::NameWithoutPath(input.namedAs)),
                                         records::OutputExists(records::IdListName(input.namedAs)));
  KeyIndexing keyIndex(hash, input, context, madeFrom, toTake);
  const KeyIndexResult result = source.readAcrossCores(keyIndex);
  context.events->listSaved(result.idList);
  return result;
}

}  // namespace

KeyIndexResult KeyIndex(const Input& input, const Context& context) {
  return WithinMemory("making the key index", [&] { return IndexKeys(input, context); });
}

}  // namespace logsifter::engine
