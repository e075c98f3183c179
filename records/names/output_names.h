#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every name the program gives a file, and what a name it finds means: the one place where the
// names of the outputs are built and recognised.
namespace logsifter::records {

// A full name whose name (without its folders) holds "_20" names a date file.
inline constexpr std::string_view DateFileMark = "_20";
bool IsDateFileName(std::string_view fullName);
// The full name up to and including the "_" of the first "_20" of its name; empty when there is
// none. A key file's name is this prefix, then the key.
std::string KeyFilePrefix(std::string_view fullName);

// The files derived from the full name of a command's input.
std::string DateListName(std::string_view fullName);
std::string NullFileName(std::string_view fullName);
std::string DateFileName(std::string_view fullName, std::string_view recordDate);
std::string IdListName(std::string_view fullName);
std::string KeyFileName(std::string_view prefix, std::string_view key);
std::string NewFileName(std::string_view fullName);
std::string ErrFileName(std::string_view fullName);

// The name of the date file that a date list's entry ("name,count,time") names: the entry up to
// its last two commas, so that a name holding commas is whole; of an entry of fewer fields, its
// first.
std::string_view DateFileOfEntry(std::string_view entry);

// What a list's name says it lists: a date list names date files, an ID list the keys of the date
// file whose full name is the list's without "_SortID.csv".
bool IsDateListName(std::string_view fullName);
bool IsIdListName(std::string_view fullName);
std::string DateFileOfIdList(std::string_view idList);

// True for a name without folder that a split of the log named `logName` (without folder) makes
// or appends to: its Null file and its date files, the date list excluded.
bool IsSplitOutputName(std::string_view name, std::string_view logName);

// A record date or key that holds a folder separator or a colon would name a file outside the
// input's folder, and one that holds NUL or another control character a name that is cut or
// that rewrites a terminal: such a value never becomes part of a name.
bool UnfitForName(std::string_view value);
// Why such a value is refused, for the refusal's detail: what it is (`what`, "the record date at
// line 12"), its first characters, and what it holds.
std::string UnfitNameReason(std::string_view value, std::string_view what);

// The hash that tells the hidden names below apart and that the record's first form stored:
// frozen, as every name a run of an earlier version left (a journal to undo, a lock, a record)
// must be found again under the same name. The key tables' hash is free to change; this is not.
uint64_t StoredNameHash(std::string_view bytes);

// The hidden names beside an output `path`, in its folder, of one length whatever the length of
// its own name and the same for the same `path`: the name it is written under until complete, the
// journal of the run that makes it, the record of the logs taken in by runs that made it, and the
// lock that keeps a second run from making it at once.
std::string TemporaryNameOf(const std::string& path);
std::string JournalNameOf(const std::string& path);
std::string TakenLogsNameOf(const std::string& path);
std::string LockNameOf(const std::string& path);
// The name a replaced file keeps until the run that replaces it completes.
std::string FormerNameOf(const std::string& path);
// True for a name that TemporaryNameOf gives, without its folder.
bool IsTemporaryName(std::string_view name);

// A name that ends in ".gz" or ".zst", without it; none for any other. Whether a file's outputs
// drop the suffix is told by its content.
std::optional<std::string> WithoutCompressionSuffix(std::string_view fileName);

}  // namespace logsifter::records
