#pragma once

#include <span>
#include <string>

#include "records/line_file.h"

namespace records {

// Writes a key file so that it stands under its name complete or not at all: the lines go to a
// temporary file beside it, which takes the key file's name only when complete. A temporary file
// left by an interrupted run is replaced.
class KeyFileWriter {
 public:
  // Buffers in `buffer`, which must outlive the writer.
  KeyFileWriter(std::string fileName, std::span<char> buffer);
  // Removes the temporary file unless the key file was committed.
  ~KeyFileWriter();
  KeyFileWriter(const KeyFileWriter&) = delete;
  KeyFileWriter& operator=(const KeyFileWriter&) = delete;

  void writeLine(std::string_view line) { file_.writeLine(line); }
  // Writes out and closes the temporary file: the key file is complete.
  void finish();
  // Gives the complete file its key file's name.
  void commit();

  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::string temporaryName_;
  LineFile file_;
  bool committed_ = false;
};

}  // namespace records
