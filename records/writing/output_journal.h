#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace logsifter::records {

// What a run changed in the files of its folder, kept durably beside them until the run
// completes, so that a run that ended before its time (killed, crashed, a full disk) is undone by
// the next one: appended files are cut back to their former size, files the run made removed.
class OutputJournal {
 public:
  // Whether a name (without folder) is one that the run of this journal may change.
  using BelongsToRun = std::function<bool(std::string_view name)>;

  // Undoes what the journal at `path` records, when one stands there, and removes it. Fails with
  // code 32 while a run holds it. A journal that names anything but files `belongs` accepts (and
  // the run's temporary files) or, as replaced whole, files `replaced` accepts, in its own folder,
  // regular files of one link, is refused whole, and nothing it names is touched.
  static void RollBack(const std::string& path, const BelongsToRun& belongs,
                       const BelongsToRun& replaced = nullptr);

  // Starts the journal at `path`, which must not stand yet; its name is durable on return.
  explicit OutputJournal(std::string path);
  // Closes the journal, leaving it for the next run to undo what it records.
  ~OutputJournal();
  OutputJournal(const OutputJournal&) = delete;
  OutputJournal& operator=(const OutputJournal&) = delete;

  // Records that `file` held `size` bytes before the run appends to it, of which the last ones,
  // `cutBytes`, are about to be cut; durable on return.
  void appending(const std::string& file, int64_t size, std::string_view cutBytes = {});
  // Records that the run made `file`; durable once sync() returns.
  void made(const std::string& file);
  // Records that the run is about to replace `file` whole, or make it when nothing `stood` there;
  // durable on return. Until the run completes, the file it replaces keeps a second name
  // (FormerNameOf), which the undo gives back its own; ReplacedFileGoes() drops it after.
  void replacing(const std::string& file, bool stood);
  // Records that the run is about to remove `file`, which it emptied; durable on return. The undo
  // makes it anew, empty, for the records before to put its bytes back.
  void removingEmptied(const std::string& file);
  // Makes an emptied file that a run removed anew; nothing is done where anything stands.
  static void MakeEmptiedAgain(const std::string& file);
  // Keeps the file at `file` under its former name, to be given back should the run not complete.
  static void KeepFormer(const std::string& file);
  // Undoes a replacement recorded by replacing().
  static void GiveBack(const std::string& file, bool stood);
  // Removes the former file kept beside `file`: the run completed, or none is at work.
  static void DropFormer(const std::string& file);
  void sync();
  // The run completed or was undone: the journal is removed.
  void remove();

 private:
  void record(char kind, const std::string& file, int64_t size, std::string_view cutBytes = {});

  std::string path_;
  int fd_ = -1;
};

}  // namespace logsifter::records
