#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records/writing/line_writer.h"
#include "records/writing/output_journal.h"

namespace logsifter::records {

// The outputs of recent dates, kept open: a returning date continues the same open file, which is
// what appending to it would give, without closing and reopening it at every change of date.
// At most `capacity` files stay open; the one used longest ago is closed to make room.
//
// A file that does not exist yet is written under a temporary name and takes its own in
// publish(); a file that exists is appended to once the journal holds its former size. Until the
// run completes, its journal tells the next run what to undo.
class OutputSet {
 public:
  OutputSet(size_t capacity, size_t blockSize, const std::string& journal);
  // Closes every output still open, writing out what each holds; failures are not reported.
  ~OutputSet() = default;

  // Makes `fileName` anew, whether it exists or not, and makes it the current output.
  LineWriter& makeAnew(const std::string& fileName);
  // Continues `fileName` when it is still open; otherwise appends to it when it exists and makes
  // it when not. It becomes the current output.
  LineWriter& continueOrAppend(const std::string& fileName);
  // Closes every output and gives the files made their names, reporting the first failure.
  void publish();
  // Takes the last line of `fileName` that is `bytes` (a line with its break) back out before the
  // run appends to it, where no more than `within` bytes follow it: they are moved back over it.
  // Journaled so that an undo puts the file back as it was; false, and nothing changed, when no
  // such line is.
  bool takeBack(const std::string& fileName, std::string_view bytes, size_t within);
  // Removes `fileName`, which the run emptied; until the run completes, an undo makes it again.
  void removeEmptied(const std::string& fileName);
  // Replaces `fileName` whole by what `save` makes under that name (a list, a record): until the
  // run completes, the next run gives back the file that stood there.
  void replace(const std::string& fileName, const std::function<void()>& save);
  // The run is complete: the journal goes.
  void complete();
  // After a failure: publishes what was written, as far as the file system lets it, and leaves the
  // journal for the next run.
  void publishQuietly() noexcept;
  // After a stop: puts every file touched back as it was, as far as the file system lets it, also
  // after publish().
  void rollBack() noexcept;

 private:
  struct Output {
    std::unique_ptr<LineWriter> file;
    uint64_t lastUse = 0;
  };
  struct Touched {
    std::string path;      // where the output's lines go
    int64_t formerSize;    // -1: made by this run
    std::string cutBytes;  // cut from formerSize on before the run appended
  };
  LineWriter& makeRoom(const std::string& fileName, const std::string& path);
  // Where the lines of `fileName` go: its temporary name while it is made.
  const std::string& pathOf(const std::string& fileName) const;
  void closeAll();
  void renameMadeFiles(bool quietly);

  size_t capacity_;
  size_t blockSize_;
  uint64_t clock_ = 0;
  OutputJournal journal_;
  std::unordered_map<std::string, Output> outputs_;
  std::unordered_map<std::string, std::string> made_;   // file name -> temporary name
  std::unordered_map<std::string, Touched> touched_;    // by file name
  std::vector<std::pair<std::string, bool>> replaced_;  // file name, whether one stood there
  std::unordered_set<std::string> namedInJournal_;      // files made, named in the journal
  std::vector<std::string> removed_;                    // emptied files the run removed
};

}  // namespace logsifter::records
