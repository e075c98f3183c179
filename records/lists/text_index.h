#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logsifter::records {

// Texts compared by their exact bytes, each numbered in the order it was first added.
//
// The table holds only a tag of each text's hash, its number and where it lies, sixteen bytes a
// slot, so that it stays small enough for the processor's caches; the texts lie in the order they
// were added, so that the keys of one stretch of a log lie together.
class TextIndex {
 public:
  TextIndex();
  ~TextIndex();
  // The number of `text`, and whether this call added it.
  std::pair<uint32_t, bool> insert(std::string_view text);
  // Adds each text, as insert does, faster than one by one in a large index.
  void insertAll(std::span<const std::string_view> texts);
  // The number of `text`, or -1 when it was never added.
  int64_t find(std::string_view text) const;
  size_t size() const;
  // The text added as `number`.
  std::string_view text(uint32_t number) const;
  // All the texts together, one after another in the order they were added.
  std::string_view allTexts() const;
  // Once no text is added or found any more: releases the table that finds them. The texts and
  // their numbers stay.
  void releaseLookups();
  // Once the lookups are released: adds a text known to be none of those added, numbered next.
  void appendNew(std::string_view text);
  // For a walk through many texts out of their order: asks the processor to fetch where the text
  // `number` lies, and later, once that is near, the text itself.
  void prefetchPlace(uint32_t number) const;
  void prefetchText(uint32_t number) const;

 private:
  // The slots, the texts and where each begins, in memory that may grow large.
  struct Tables;
  size_t probe(std::string_view text, uint64_t hash) const;
  std::pair<uint32_t, bool> insert(std::string_view text, uint64_t hash);
  void grow();

  std::unique_ptr<Tables> tables_;
};

}  // namespace logsifter::records
