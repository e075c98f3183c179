// The commands in a folder that works against them: links, FIFOs, folders and other programs'
// files at the names they write, record dates and keys that would cut or escape a name. Every
// command must refuse what it must not write through, never wait on a FIFO, and leave every file
// outside the folder, and its input, as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/engine.h"
#include "records/names/output_names.h"
#include "records/system/file_access_error.h"
#include "records/system/opened_file.h"
#include "records/writing/durable.h"
#include "tests/engine_fixture.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

namespace {

namespace fs = std::filesystem;
using logsifter::engine::Context;

const std::string kLog =
    "AAAAAAAAAAAAA,2020-08-12,1\r\n"
    "BBBBBBBBBBBBB,2020-08-13,2\r\n"
    "AAAAAAAAAAAAA,2020-08-12,3\r\n";
// The input of Key index and Extract. Its outputs start with `day.csv`, those of the splits with
// `app.csv`, so the commands can run in one folder without their files meeting.
const std::string kDateFile = "day.csv_2020-08-12.csv";
// The first 24 bytes of a line: 13 of the key, the comma and 10 of the date. Extract takes this
// text as the key and puts it whole into the key file's name.
const std::string kKey = "AAAAAAAAAAAAA,2020-08-12";

using testing_files::Snapshot;

// The two folders of one case: `logs`, where the commands work, and `outside`, which they must
// leave as it was. Each case builds its own, so nothing planted for one is met by the next. The
// temporary folders are declared as members and so exist before the constructor's body writes the
// two inputs and the victim into them.
struct Folders {
  testing_files::TempDir logs;
  testing_files::TempDir outside;
  std::string in(const std::string& name) const { return logs.path(name); }
  std::string victim() const { return outside.path("victim.txt"); }
  Folders() {
    testing_files::WriteBytes(in("app.csv"), kLog);
    testing_files::WriteBytes(in(kDateFile), kLog);
    testing_files::WriteBytes(victim(), "another program's file\r\n");
  }
  // Makes a symbolic link in the logs folder. The target is stored as given and need not exist,
  // which the dangling case relies on. A failed ASSERT here leaves this function alone, not the
  // calling test, which goes on with the failure recorded.
  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), in(name).c_str()), 0) << name;
  }
};

// This and the three functions below bring the commands to one signature, so that a table or a
// loop can hold them. They drop the results: the tests look at the files left behind and at what
// is thrown.
void Split(const Folders& f, const Context& c) {
  logsifter::engine::SplitByDate(f.in("app.csv"), c);
}
void Index(const Folders& f, const Context& c) {
  logsifter::engine::KeyIndex(f.in(kDateFile), c);
}
void Extract(const Folders& f, const Context& c) {
  logsifter::engine::ExtractByKey(f.in(kDateFile), {kKey}, c);
}
void ErrorSplit(const Folders& f, const Context& c) {
  logsifter::engine::ErrorSplit(f.in("app.csv"), c);
}

using Fixture = EngineRun;

// Plants something at a name the command is about to use, runs the command, then checks the
// refusal and that neither input nor anything outside changed. The table covers temporary names as
// well as final ones, since an output can be led astray at either.
TEST(HostileFolder, OutputsAreNeverWrittenThroughWhatStandsAtTheirNames) {
  const std::string keyFile = "day.csv_" + kKey + ".csv";
  const struct {
    const char* what;
    std::function<void(const Folders&)> prepare;
    std::function<void(const Folders&, const Context&)> command;
    const char* error;  // a part of the error's text; empty: the command completes
  } cases[] = {
      {"a link to the input at the date list's temporary name",
       [](const Folders& f) {
         // TemporaryNameOf gives a whole path, while `link` puts its name under the logs folder
         // itself, so the last part alone is handed on.
         f.link(f.in("app.csv"),
                fs::path(records::TemporaryNameOf(f.in("app.csv_ClassDate.csv"))).filename());
       },
       Split, "Refused to write"},
      {"a link out of the folder at the ID list's temporary name",
       [](const Folders& f) {
         f.link(f.victim(),
                fs::path(records::TemporaryNameOf(f.in(kDateFile + "_SortID.csv"))).filename());
       },
       Index, "Refused to write"},
      {"a link out of the folder at a key file's temporary name",
       [&](const Folders& f) {
         f.link(f.victim(), fs::path(records::TemporaryNameOf(f.in(keyFile))).filename());
       },
       Extract, "Refused to write"},
      {"a link out of the folder at the Null file",
       [](const Folders& f) { f.link(f.victim(), "app.csv_Null.csv"); }, Split,
       "it is a symbolic link"},
      {"a link out of the folder at a date file",
       [](const Folders& f) { f.link(f.victim(), "app.csv_2020-08-13.csv"); }, Split,
       "it is a symbolic link"},
      {"a dangling link at a date file",
       [](const Folders& f) { f.link(f.outside.path("made.txt"), "app.csv_2020-08-12.csv"); },
       Split, "it is a symbolic link"},
      {"a link to /dev/null at a date file",
       [](const Folders& f) { f.link("/dev/null", "app.csv_2020-08-12.csv"); }, Split,
       "it is a symbolic link"},
      {"a link to a folder at a date file",
       [](const Folders& f) { f.link(f.outside.root(), "app.csv_2020-08-12.csv"); }, Split,
       "it is a symbolic link"},
      {"a link to the input at the New file",
       [](const Folders& f) { f.link(f.in("app.csv"), "app.csv_New.csv"); }, ErrorSplit,
       "it is a symbolic link"},
      {"a link out of the folder at a key file",
       [&](const Folders& f) { f.link(f.victim(), keyFile); }, Extract, "it is a symbolic link"},
      {"a FIFO at the Null file",
       [](const Folders& f) { mkfifo(f.in("app.csv_Null.csv").c_str(), 0600); }, Split,
       "it is a FIFO"},
      {"a FIFO at a key file's temporary name",
       [&](const Folders& f) { mkfifo(records::TemporaryNameOf(f.in(keyFile)).c_str(), 0600); },
       Extract, "Refused to write"},
      {"a folder at the Err file",
       [](const Folders& f) { fs::create_directory(f.in("app.csv_Err.csv")); }, ErrorSplit,
       "it is a folder"},
      {"a folder at the date list",
       [](const Folders& f) { fs::create_directory(f.in("app.csv_ClassDate.csv")); }, Split,
       "it is a folder"},
      {"a link at the input, which is followed",
       [](const Folders& f) {
         // The input is moved out and a link left at its name: reading through a link is allowed,
         // so this case expects no error. The move comes before the snapshot of the outside
         // folder, which therefore already holds real.csv.
         fs::rename(f.in("app.csv"), f.outside.path("real.csv"));
         f.link(f.outside.path("real.csv"), "app.csv");
       },
       ErrorSplit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    c.prepare(f);
    // Taken after `prepare`, so that what the case itself put outside is not counted as a change
    // made by the command.
    const auto outsideBefore = Snapshot(f.outside.root());
    const std::string inputBefore = testing_files::ReadBytes(f.in("app.csv"));
    Fixture run;
    std::string error;
    try {
      // Nothing reads from the FIFOs and no time limit is set here, so a command that opened one
      // for writing and waited would hang the test rather than fail it. An exception of another
      // type is not caught below and fails the test as well.
      c.command(f, run.context);
    } catch (const records::FileAccessError& failure) {
      // The window's text is the code's, or the list's "Cannot create file"; the refusal in
      // words is the detail.
      const std::string message = failure.what();
      EXPECT_TRUE(message == "File access denied" || message.starts_with("Cannot create file \""))
          << message;
      error = failure.detail();
    }
    // The first character of an empty text is its NUL, so this is false for the case that must
    // complete. There `error` has to be still empty, which shows that nothing was thrown.
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(Snapshot(f.outside.root()), outsideBefore);
    EXPECT_EQ(testing_files::ReadBytes(f.in("app.csv")), inputBefore);
    EXPECT_EQ(testing_files::ReadBytes(f.in(kDateFile)), kLog);
    // Opening a dangling link with leave to create makes its target, so this file would be the
    // trace of a write through the link.
    EXPECT_FALSE(fs::exists(f.outside.path("made.txt")));
  }
}

// A record's date becomes part of a file name, so bytes that end or garble a name must stop the
// split, as must a date that leads to a name already in use: `ClassDate` would give
// app.csv_ClassDate.csv, the date list itself.
TEST(HostileFolder, DatesAndKeysThatWouldCutOrEscapeANameAreRefused) {
  const struct {
    const char* what;
    // A std::string, as a line may hold a NUL. The first case gives its length, 26, because a
    // literal taken without one would end at the NUL after `2020`.
    std::string line;
    std::string error;
  } cases[] = {
      {"a NUL in the date", std::string("AAAAAAAAAAAAA,2020\0-08-1,x", 26), "I/O error 123"},
      {"an escape sequence in the date", "AAAAAAAAAAAAA,\x1b]0;t\x07-08-1,x", "I/O error 123"},
      {"a tab in the date", "AAAAAAAAAAAAA,2020\t08-12,x", "I/O error 123"},
      {"the date list's own name", "AAAAAAAAAAAAA,ClassDate", "\"ClassDate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    // The refused line comes last, after three good ones, so the split has already taken lines
    // when it meets it.
    testing_files::WriteBytes(f.in("app.csv"), kLog + c.line + "\n");
    Fixture run;
    std::string error;
    try {
      logsifter::engine::SplitByDate(f.in("app.csv"), run.context);
    } catch (const records::FileAccessError& failure) {
      error = failure.what();
    }
    // Also catches a split that throws nothing: `error` is then empty and the text is not found in
    // it.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(f.in("app.csv_ClassDate.csv")));
    // The lines before it are in their date files.
    EXPECT_EQ(testing_files::ReadBytes(f.in("app.csv_2020-08-13.csv")),
              "BBBBBBBBBBBBB,2020-08-13,2\r\n");
  }
  // Two keys that differ after a NUL would share one file: the key is refused instead.
  Folders f;
  Fixture run;
  // 13 letters, the NUL and 10 more bytes make 24, as long as kKey, so the length does not set
  // this key apart. As a C string it would end after the letters.
  const std::string withNul("AAAAAAAAAAAAA\0,2020-08-1", 24);
  EXPECT_THROW(logsifter::engine::ExtractByKey(f.in(kDateFile), {withNul}, run.context),
               records::FileAccessError);
  // The two inputs that Folders wrote and nothing else: the refused key left neither a key file
  // nor a temporary one.
  EXPECT_EQ(Snapshot(f.logs.root()).size(), 2u);
}

TEST(HostileFolder, WhatAnotherRunHoldsIsLeftAlone) {
  Folders f;
  // A temporary file of this naming that another run holds.
  const std::string keyFile = f.in("day.csv_" + kKey + ".csv");
  // The name follows from the output's name alone, so the test can occupy in advance the one
  // Extract is going to use.
  const std::string temporary = records::TemporaryNameOf(keyFile);
  testing_files::WriteBytes(temporary, "being written by another run");
  const int held = open(temporary.c_str(), O_RDONLY);
  // A flock lock belongs to the opening of the file, not to the process. Extract opens the file
  // anew and so meets this lock as a stranger's, which lets one process play both runs. A
  // descriptor opened for reading is enough to take it.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Fixture run;
  try {
    logsifter::engine::ExtractByKey(f.in(kDateFile), {kKey}, run.context);
    ADD_FAILURE() << "no failure";
  } catch (const records::FileAccessError& failure) {
    EXPECT_EQ(failure.code(), records::code::kHeldByAnother);
  }
  EXPECT_EQ(testing_files::ReadBytes(temporary), "being written by another run");
  EXPECT_FALSE(fs::exists(keyFile));
  // Closing gives up the lock but leaves the file. The Extract further down must then succeed
  // although this abandoned temporary file still stands at its name.
  close(held);

  // An Extract or Key index of a file that another one works: error 32 at once, nothing made.
  {
    // Held to the end of this block and released there, before the same commands are expected to
    // succeed below.
    const records::OutputLock working(f.in(kDateFile), "held by the test");
    for (auto command : {Index, Extract}) {
      try {
        command(f, run.context);
        ADD_FAILURE() << "no failure";
      } catch (const records::FileAccessError& failure) {
        EXPECT_EQ(failure.code(), records::code::kHeldByAnother);
      }
    }
    EXPECT_FALSE(fs::exists(f.in(kDateFile + "_SortID.csv")));
  }
  // Their input stays open to readers meanwhile, and a reader does not keep them from it.
  const int reading = open(f.in(kDateFile).c_str(), O_RDONLY);
  // A shared lock, as a reader would take it. It is held while both commands run, so they must not
  // ask for the input in a way that conflicts with readers.
  ASSERT_EQ(flock(reading, LOCK_SH), 0);
  Index(f, run.context);
  Extract(f, run.context);
  close(reading);
  EXPECT_TRUE(fs::exists(f.in(kDateFile + "_SortID.csv")));
  EXPECT_TRUE(fs::exists(keyFile));
}

// The undo cuts and removes files on the word of the journal, so a journal put there by someone
// else could turn it against other files. Both the undo and a new split must refuse such a journal
// as a whole.
TEST(HostileFolder, APlantedJournalIsRefusedAndNothingItNamesIsTouched) {
  const std::string dateFile = "app.csv_2020-08-12.csv";
  // In a record the number before the name counts the name's bytes, such as 21 for
  // app.csv_ClassDate.csv.
  const struct {
    const char* what;
    std::function<std::string(const Folders&)> journal;
  } cases[] = {
      {"a file made out of the folder",
       [](const Folders&) { return "M -1 21 ../outside/victim.txt\n"; }},
      {"a file cut out of the folder",
       [](const Folders&) { return "A 10 21 ../outside/victim.txt\n"; }},
      {"an absolute name",
       [](const Folders& f) {
         const std::string victim = f.victim();
         // The path of a temporary folder differs from run to run, so the count is computed here
         // to fit the name. That leaves the absolute path as the thing to refuse.
         return "M -1 " + std::to_string(victim.size()) + " " + victim + "\n";
       }},
      {"another log's date file",
       [](const Folders&) { return "M -1 22 other.csv_2020-08-12.csv\n"; }},
      {"the date list", [](const Folders&) { return "M -1 21 app.csv_ClassDate.csv\n"; }},
      {"the log itself", [](const Folders&) { return "A 0 7 app.csv\n"; }},
      {"a date file after a good record",
       [](const Folders&) { return "M -1 16 app.csv_Null.csv\nA 0 9 ../a.csv_x\n"; }},
      {"a size below -1", [](const Folders&) { return "A -5 22 app.csv_2020-08-12.csv\n"; }},
      {"a name longer than its count",
       [](const Folders&) { return "A 0 3 app.csv_2020-08-12.csv\n"; }},
      {"garbage lines", [](const Folders&) { return std::string("\x01\xFFgarbage\n\n", 12); }},
      {"an unknown kind", [](const Folders&) { return "Q 0 22 app.csv_2020-08-12.csv\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    testing_files::WriteBytes(f.in(dateFile), "kept whole\r\n");
    // The file that the good record of one case names. It must survive too: a journal with one bad
    // record may not be carried out up to that record.
    testing_files::WriteBytes(f.in("app.csv_Null.csv"), "kept too\r\n");
    const std::string journal = records::JournalNameOf(f.in("app.csv_ClassDate.csv"));
    testing_files::WriteBytes(journal, c.journal(f));
    const auto outsideBefore = Snapshot(f.outside.root());
    // Taken with the journal in place, so the comparison also demands that the refused journal is
    // neither removed nor changed.
    const auto folderBefore = Snapshot(f.logs.root());
    Fixture run;
    // The second command starts from the same state as the first, since the first must have
    // changed nothing. A split meets the journal before it writes, so it has to refuse as well.
    for (const auto& command : std::vector<std::function<void()>>{
             [&] { logsifter::engine::UndoInterruptedSplit(f.in("app.csv")); },
             [&] { logsifter::engine::SplitByDate(f.in("app.csv"), run.context); }}) {
      try {
        command();
        ADD_FAILURE() << "no failure";
      } catch (const records::FileAccessError& failure) {
        // The message must name the journal, so that the user learns which file stands in the way.
        EXPECT_NE(std::string(failure.what()).find(journal), std::string::npos) << failure.what();
      }
      EXPECT_EQ(Snapshot(f.outside.root()), outsideBefore);
      EXPECT_EQ(Snapshot(f.logs.root()), folderBefore);
    }
  }

  // A journal with a second link, or a file it names with one, is refused too.
  Folders f;
  const std::string journal = records::JournalNameOf(f.in("app.csv_ClassDate.csv"));
  // This is the system's `link`, which makes a hard link, unlike Folders::link. The date file's
  // name and the victim are then one file, and cutting the one would cut the other. Both temporary
  // folders must lie on one file system for this to work.
  ASSERT_EQ(link(f.victim().c_str(), f.in(dateFile).c_str()), 0);
  // A well-formed record with the right count, 22, and a name the log may have, so the form of the
  // journal gives no reason to refuse it.
  testing_files::WriteBytes(journal, "A 0 22 " + dateFile + "\n");
  EXPECT_THROW(logsifter::engine::UndoInterruptedSplit(f.in("app.csv")), records::FileAccessError);
  ASSERT_EQ(link(journal.c_str(), f.outside.path("journal").c_str()), 0);
  EXPECT_THROW(logsifter::engine::UndoInterruptedSplit(f.in("app.csv")), records::FileAccessError);
  EXPECT_EQ(testing_files::ReadBytes(f.victim()), "another program's file\r\n");
}

// A hard link cannot be told from a plain file by its type, and writing into it would change the
// victim. Here the commands are to complete all the same, leaving the victim's bytes alone and
// giving up the planted names.
TEST(HostileFolder, AHardLinkAtATemporaryNameIsNeverWrittenThrough) {
  const std::string keyFile = "day.csv_" + kKey + ".csv";
  const std::string outputs[] = {"app.csv_ClassDate.csv",
                                 "app.csv_Null.csv",
                                 "app.csv_2020-08-12.csv",
                                 "app.csv_New.csv",
                                 "app.csv_Err.csv",
                                 kDateFile + "_SortID.csv",
                                 keyFile};
  Folders f;
  for (const std::string& output : outputs) {
    ASSERT_EQ(link(f.victim().c_str(), records::TemporaryNameOf(f.in(output)).c_str()), 0);
  }
  Fixture run;
  Split(f, run.context);
  ErrorSplit(f, run.context);
  Index(f, run.context);
  Extract(f, run.context);
  EXPECT_EQ(testing_files::ReadBytes(f.victim()), "another program's file\r\n");
  // Seven links were added to the victim's own name, which made eight. A count of one shows that
  // each planted name was removed or replaced, also for outputs whose temporary name a command
  // might not need.
  EXPECT_EQ(fs::hard_link_count(f.victim()), 1u);
  EXPECT_EQ(testing_files::ReadBytes(f.in(keyFile)),
            "AAAAAAAAAAAAA,2020-08-12,1\r\nAAAAAAAAAAAAA,2020-08-12,3\r\n");
  EXPECT_EQ(testing_files::ReadBytes(f.in("app.csv_2020-08-12.csv")),
            "AAAAAAAAAAAAA,2020-08-12,1\r\nAAAAAAAAAAAAA,2020-08-12,3\r\n");
}

TEST(HostileFolder, EveryNameThePlatformAllowsIsPublished) {
  Folders f;
  // The date file's name takes all 255 bytes a name may have, the date list's one less.
  const std::string log = f.in(std::string(255 - std::string("_2020-08-12.csv").size(), 'l'));
  testing_files::WriteBytes(log, "AAAAAAAAAAAAA,2020-08-12,1\r\n");
  Fixture run;
  const auto result = logsifter::engine::SplitByDate(log, run.context);
  // Guards the arithmetic above. The limit holds for one part of a path, so the file name is
  // measured without its folder.
  EXPECT_EQ(fs::path(log + "_2020-08-12.csv").filename().string().size(), 255u);
  EXPECT_TRUE(fs::exists(log + "_2020-08-12.csv"));
  EXPECT_TRUE(fs::exists(result.dateList));
}

TEST(HostileFolder, AFailedSplitIsUndoneWhenTheLogIsOpenedNext) {
  // In a folder whose name holds "_20" too; a date file that ended in an end mark gets it back.
  for (const std::string folder : {"", "logs_2021/"}) {
    SCOPED_TRACE(folder);
    Folders f;
    fs::create_directories(f.in(folder));
    const std::string log = f.in(folder + "app.csv");
    testing_files::WriteBytes(log, kLog);
    testing_files::WriteBytes(f.in(folder + "app.csv_2020-08-13.csv"),
                              "appended by an earlier log\r\n\x1ATRAILER\r\n");
    const auto before = Snapshot(f.logs.root());
    testing_files::FaultyFileSystem full;
    full.only = "write";
    full.failAt = 4;  // after the journal's first records, while the date files are written
    full.error = ENOSPC;
    Fixture run;
    {
      // The faults end with this block, so the undo below works on a disk that takes writes again.
      records::FileSystemOverride seam(full);
      EXPECT_THROW(logsifter::engine::SplitByDate(log, run.context), records::FileAccessError);
    }
    // Shows that the failure came late enough to leave traces. Without this the undo could pass by
    // having nothing to do.
    EXPECT_NE(Snapshot(f.logs.root()), before);
    logsifter::engine::UndoInterruptedSplit(log);
    EXPECT_EQ(Snapshot(f.logs.root()), before);

    // A stopped split puts the end mark back at once.
    run.stop.request();
    EXPECT_THROW(logsifter::engine::SplitByDate(log, run.context), logsifter::engine::Stopped);
    EXPECT_EQ(Snapshot(f.logs.root()), before);
  }

  // The input may be a link: its size is its target's.
  Folders f;
  f.link(f.in("app.csv"), "link.csv");
  // A link's own size is the length of the path it holds. The 84 bytes of kLog are expected
  // instead.
  EXPECT_EQ(records::EntrySize(f.in("link.csv")), int64_t(kLog.size()));
}

// A full disk met at any write of a split, its journal's first, says which file, at which byte,
// and the space left there.
TEST(HostileFolder, AFullDiskNamesTheFileTheByteAndTheSpaceLeft) {
  int failed = 0;
  // Goes on as long as each run so far has failed and ends after the first that completes. With
  // five writes in a split, runs 1 to 5 fail, run 6 completes with `failed` at 5, and 7 is no
  // longer 5 + 1. So the number of writes need not be known here.
  for (int write = 1; write == failed + 1; ++write) {
    SCOPED_TRACE("full at write " + std::to_string(write));
    Folders f;
    const std::string log = f.in("app.csv");
    testing_files::WriteBytes(log, kLog);
    // One date file exists beforehand, so the split both appends to a file and makes new ones.
    testing_files::WriteBytes(f.in("app.csv_2020-08-13.csv"), "appended by an earlier log\r\n");
    testing_files::FaultyFileSystem full;
    full.only = "write";
    full.failAt = write;
    full.error = ENOSPC;
    Fixture run;
    // Declared after the folders and so undone before they are removed.
    records::FileSystemOverride seam(full);
    try {
      // No failure is recorded when this returns: completing is how the loop finds its end.
      logsifter::engine::SplitByDate(log, run.context);
    } catch (const records::FileAccessError& failure) {
      ++failed;
      EXPECT_EQ(failure.code(), 112);
      EXPECT_NE(failure.detail().find(f.logs.root().string() + "/"), std::string::npos)
          << failure.detail();
      EXPECT_NE(failure.detail().find(": No space left on device at byte "), std::string::npos)
          << failure.detail();
      EXPECT_NE(failure.detail().find(" bytes free there"), std::string::npos) << failure.detail();
    }
  }
  // The journal's, the date files' and the list's writes among them.
  EXPECT_GE(failed, 3);
}

TEST(HostileFolder, ADiskThatCannotBeReadIsADeviceError) {
  Folders f;
  testing_files::FaultyFileSystem faults;
  faults.only = "read";
  faults.failAt = 1;
  // A failed read must reach the user as the device error 1117, not as an end of the file that
  // would give a short ID list.
  faults.error = EIO;
  Fixture run;
  records::FileSystemOverride seam(faults);
  try {
    logsifter::engine::KeyIndex(f.in(kDateFile), run.context);
    ADD_FAILURE() << "no failure";
  } catch (const records::FileAccessError& failure) {
    EXPECT_EQ(std::string(failure.what()), "I/O error 1117");
  }
}

}  // namespace
