#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/line_file.h"

namespace records {

// The outputs of recent dates, kept open: a returning date continues the same open file, which is
// what appending to it would give, without closing and reopening it at every change of date.
// At most `capacity` files stay open; the one used longest ago is closed to make room.
//
// Every file the outputs touch is remembered as it was before, so that a run that does not
// complete can be rolled back: appended files cut to their former size, created ones removed.
class OpenOutputs {
 public:
  OpenOutputs(size_t capacity, size_t blockSize);
  // Closes every output still open, writing out what each holds; failures are not reported.
  ~OpenOutputs() = default;

  // Makes `fileName` anew under a temporary name, which takes the file's name in publish(); it is
  // the current output, and appending to `fileName` continues it.
  LineFile& stage(const std::string& fileName);
  // Continues `fileName` when it is still open; otherwise appends to it when it exists and
  // creates it when not. It becomes the current output.
  LineFile& continueOrAppend(const std::string& fileName);
  // Closes every output and gives the staged files their names, reporting the first failure.
  void publish();
  // After a failure: publishes what was written, as far as the file system lets it; a staged file
  // that cannot take its name is removed.
  void publishQuietly() noexcept;
  // Puts every file touched back as it was, as far as the file system lets it.
  void rollBack() noexcept;

 private:
  struct Output {
    std::unique_ptr<LineFile> file;
    uint64_t lastUse = 0;
  };
  struct Touched {
    std::string path;    // where the output's lines go
    int64_t formerSize;  // -1: made by this run
  };
  LineFile& makeRoom(const std::string& fileName, const std::string& path);
  // Where the lines of `fileName` go: its temporary name while it is staged.
  const std::string& pathOf(const std::string& fileName) const;
  void closeAll();

  size_t capacity_;
  size_t blockSize_;
  uint64_t clock_ = 0;
  std::unordered_map<std::string, Output> outputs_;
  std::unordered_map<std::string, std::string> staged_;  // file name -> temporary name
  std::unordered_map<std::string, Touched> touched_;     // by file name
};

}  // namespace records
