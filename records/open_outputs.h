#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "records/line_file.h"

namespace records {

// The outputs of recent dates, kept open: a returning date continues the same open file, which is
// what appending to it would give, without closing and reopening it at every change of date.
// At most `capacity` files stay open; the one used longest ago is closed to make room.
class OpenOutputs {
 public:
  OpenOutputs(size_t capacity, size_t blockSize);
  // Closes every output still open, writing out what each holds; failures are not reported.
  ~OpenOutputs() = default;

  // Creates `fileName` (emptying it) and makes it the current output.
  LineFile& create(const std::string& fileName);
  // Continues `fileName` when it is still open; otherwise appends to it when it exists and
  // creates it when not. It becomes the current output.
  LineFile& continueOrAppend(const std::string& fileName);
  // Closes every output, reporting the first failure.
  void closeAll();

 private:
  struct Output {
    std::unique_ptr<LineFile> file;
    uint64_t lastUse = 0;
  };
  LineFile& makeRoom(const std::string& fileName);

  size_t capacity_;
  size_t blockSize_;
  uint64_t clock_ = 0;
  std::unordered_map<std::string, Output> outputs_;
};

}  // namespace records
