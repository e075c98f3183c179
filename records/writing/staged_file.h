#pragma once

#include <span>
#include <string>
#include <vector>

#include "records/writing/line_writer.h"

namespace logsifter::records {

// An output that stands under its name complete or not at all: its lines go to a temporary file
// beside it, which takes the output's name only when complete. A temporary file left by an
// interrupted run is taken over; one that another run holds fails with code 32 and is left alone.
class StagedFile {
 public:
  // Buffers in `buffer`, which must outlive the file.
  StagedFile(std::string fileName, std::span<char> buffer);
  explicit StagedFile(std::string fileName, size_t blockSize = LineWriter::kDefaultBlockSize);
  // Removes the temporary file it made unless it was published.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void writeLine(std::string_view line) { file_.writeLine(line); }
  // The temporary file, for copying lines into it.
  LineWriter& lines() { return file_; }
  // Writes out and closes the temporary file: the output is complete.
  void finish();
  // Writes the temporary files out and closes them, then makes them durable together: each is
  // complete and durable before any takes its name. The files are in one folder.
  static void FinishDurably(const std::vector<StagedFile*>& files);
  // Gives the complete file its output's name.
  void publish();

  const std::string& fileName() const { return fileName_; }

 private:
  void createTemporary();

  std::string fileName_;
  std::string temporaryName_;
  LineWriter file_;
  bool created_ = false;
  bool published_ = false;
};

}  // namespace logsifter::records
