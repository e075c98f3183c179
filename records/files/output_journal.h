#pragma once

#include <cstdint>
#include <string>

namespace records {

// What a run changed in the files of its folder, kept durably beside them until the run
// completes, so that a run that ended before its time (killed, crashed, a full disk) is undone by
// the next one: appended files are cut back to their former size, files the run made removed.
class OutputJournal {
 public:
  // Undoes what the journal at `path` records, when one stands there, and removes it. Fails with
  // code 32 while a run holds it.
  static void RollBack(const std::string& path);

  // Starts the journal at `path`, which must not stand yet; its name is durable on return.
  explicit OutputJournal(std::string path);
  // Closes the journal, leaving it for the next run to undo what it records.
  ~OutputJournal();
  OutputJournal(const OutputJournal&) = delete;
  OutputJournal& operator=(const OutputJournal&) = delete;

  // Records that `file` held `size` bytes before the run appends to it; durable on return.
  void appending(const std::string& file, int64_t size);
  // Records that the run made `file`; durable once sync() returns.
  void made(const std::string& file);
  void sync();
  // The run completed or was undone: the journal is removed.
  void remove();

 private:
  void record(char kind, const std::string& file, int64_t size);

  std::string path_;
  int fd_ = -1;
};

}  // namespace records
