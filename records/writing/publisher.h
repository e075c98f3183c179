#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/writing/line_writer.h"

namespace logsifter::records {

// Every output of a run is published one way: its lines go to a temporary file beside it, made
// new and never through a link, and the complete file takes the output's name, where nothing or
// a regular file may stand and anything else is refused. What makes the temporary file durable
// first is the caller's: one sync for a list, one for all the key files of a read, a journal for
// the date files.

// Gives the complete temporary file `temporary` the output's name `fileName`.
void TakeOutputName(const std::string& temporary, const std::string& fileName);

// An output that stands under its name complete or not at all. A temporary file left by an
// interrupted run is taken over; one that another run holds fails with code 32 and is left alone.
class StagedFile {
 public:
  // Said by a caller that has just found nothing at the output's name (OutputExists): the name is
  // not looked at again before the temporary file is made.
  struct NameChecked {};
  // Buffers in `buffer`, which must outlive the file.
  StagedFile(std::string fileName, std::span<char> buffer, NameChecked);
  explicit StagedFile(std::string fileName, size_t blockSize = LineWriter::kDefaultBlockSize,
                      std::string_view lineEnd = LineWriter::kCrLf);
  // Removes the temporary file it made unless it was published.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void writeLine(std::string_view line) { file_.writeLine(line); }
  // The temporary file, for copying lines into it.
  LineWriter& lines() { return file_; }
  // Writes out and closes the temporary file: the output is complete.
  void finish();
  // Writes out the temporary file, makes it durable and closes it.
  void finishDurably();
  // Writes the temporary files out and closes them: each is complete. A file left open by a
  // failure is removed with its StagedFile.
  static void CloseTogether(const std::vector<StagedFile*>& files);
  // Makes closed temporary files durable together, before any takes its name: one commit of the
  // disk where a sync each would wait for thousands. The files are in one folder.
  static void SyncTogether(const std::vector<StagedFile*>& files);
  // Gives the complete file its output's name.
  void publish();

  const std::string& fileName() const { return fileName_; }

 private:
  void createTemporary(bool checkName);

  std::string fileName_;
  std::string temporaryName_;
  LineWriter file_;
  bool created_ = false;
  bool published_ = false;
};

}  // namespace logsifter::records
