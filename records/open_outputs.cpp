#include "records/open_outputs.h"

#include <algorithm>

namespace records {

OpenOutputs::OpenOutputs(size_t capacity, size_t blockSize)
    : capacity_(std::max<size_t>(capacity, 1)), blockSize_(blockSize) {}

LineFile& OpenOutputs::makeRoom(const std::string& fileName) {
  if (outputs_.size() >= capacity_) {
    auto oldest = std::min_element(outputs_.begin(), outputs_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    oldest->second.file->close();
    outputs_.erase(oldest);
  }
  Output& output = outputs_[fileName];
  output.file = std::make_unique<LineFile>(blockSize_);
  output.lastUse = ++clock_;
  try {
    output.file->name(fileName);
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return *output.file;
}

LineFile& OpenOutputs::create(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.file->close();
    outputs_.erase(found);
  }
  LineFile& file = makeRoom(fileName);
  try {
    file.create();
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return file;
}

LineFile& OpenOutputs::continueOrAppend(const std::string& fileName) {
  if (auto found = outputs_.find(fileName); found != outputs_.end()) {
    found->second.lastUse = ++clock_;
    return *found->second.file;
  }
  const bool exists = FileExists(fileName);
  LineFile& file = makeRoom(fileName);
  try {
    if (exists) {
      file.openAppend();
    } else {
      file.create();
    }
  } catch (...) {
    outputs_.erase(fileName);
    throw;
  }
  return file;
}

void OpenOutputs::closeAll() {
  while (!outputs_.empty()) {
    auto output = std::move(outputs_.begin()->second.file);
    outputs_.erase(outputs_.begin());
    output->close();
  }
}

}  // namespace records
