#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "records/lists/collation.h"
#include "records/lists/key_list.h"
#include "records/lists/list_header.h"
#include "records/lists/list_writer.h"
#include "records/lists/work_list.h"
#include "records/system/file_access_error.h"
#include "tests/plain_list_rule.h"
#include "tests/test_files.h"

namespace records = logsifter::records;

namespace {

using testing_files::ReadBytes;
using testing_files::TempDir;
using testing_files::WriteBytes;

TEST(ListHeader, ConversionForms) {
  const struct {
    std::string text;
    bool valid;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"1234", true, 1234},
      {"   42", true, 42},
      {"42 ", false, 0},
      {"+7", true, 7},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"$FF", true, 255},
      {"x1f", true, 31},
      {"X1F", true, 31},
      {"0x10", true, 16},
      {"0X10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"\t1", false, 0},
      {"\xEF\xBB\xBF"
       "1",
       false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(records::ParseListHeader(c.text, value), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(records::HeaderErrorMessage("12 "), "'12 ' is not a valid integer value");
}

class ListCollationTest : public testing::TestWithParam<const char*> {};

TEST_P(ListCollationTest, KeepsTheListOrderProperties) {
  records::ListCollation collation(GetParam());
  auto less = [&](const char* a, const char* b) { return collation.compare(a, b) < 0; };
  EXPECT_EQ(collation.compare("KTQRZ-HNB0417", "ktqrz-hnb0417"), 0);
  EXPECT_TRUE(less("9", "a"));
  EXPECT_TRUE(less("#", "0"));
  EXPECT_TRUE(less(",", "1"));
  EXPECT_TRUE(less("abc", "ABD"));
  // Hyphens and apostrophes weigh less: texts that differ only by them stay together.
  EXPECT_TRUE(less("co-op", "coop"));
  EXPECT_TRUE(less("coop", "coopa"));
  EXPECT_TRUE(less("co'op", "coopa"));
  EXPECT_TRUE(less("", "a"));
}

INSTANTIATE_TEST_SUITE_P(Locales, ListCollationTest,
                         testing::Values("en_US.UTF-8", "ko_KR.UTF-8", "C"));

TEST(ListCollation, TheOrderFollowsTheLocale) {
  records::ListCollation korean("ko_KR");
  records::ListCollation english("en_US");
  // 가 < 나 < 다
  EXPECT_LT(korean.compare("\xEA\xB0\x80", "\xEB\x82\x98"), 0);
  EXPECT_LT(korean.compare("\xEB\x82\x98", "\xEB\x8B\xA4"), 0);
  // Each locale puts its own script first.
  EXPECT_GT(korean.compare("Z", "\xEA\xB0\x80"), 0);
  EXPECT_LT(english.compare("Z", "\xEA\xB0\x80"), 0);
}

TEST(ListCollation, AsciiTextsOrderByTheTableAsByTheCollator) {
  // Texts of ASCII characters, joiners and characters the collation ignores among them: the
  // table's first keys order them and tell them equal as the collator's do, in every locale that
  // allows the table. Where ASCII letters contract ("ch", "aa", "cs") it is not allowed.
  const struct {
    const char* locale;
    bool byTable;
  } cases[] = {{"en_US", true},  {"ko_KR", true},  {"C", true},
               {"tr_TR", true},  {"sv_SE", true},  {"ja_JP", true},
               {"cs_CZ", false}, {"da_DK", false}, {"hu_HU", false}};
  std::vector<std::string> texts = {"", "-", "'", "ch", "cz", "h", "aa", "ab", "cs", "i", "I"};
  std::mt19937 random(3);
  const std::string common = "aAbBcChHiIsSvVwWzZ09-' ,_.\x01\x7F";
  for (int i = 0; i < 400; ++i) {
    std::string text(random() % 7, ' ');
    for (char& c : text)
      c = random() % 4 == 0 ? char(random() % 128) : common[random() % common.size()];
    texts.push_back(text);
  }
  const auto sign = [](int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    records::ListCollation collation(c.locale);
    ASSERT_EQ(collation.ordersAsciiByTable(), c.byTable);
    if (!c.byTable) continue;
    std::vector<std::string> byTable(texts.size());
    std::vector<std::string> byCollator(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      collation.asciiFirstKey(texts[i], byTable[i]);
      collation.firstKey(texts[i], byCollator[i]);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size(); ++j) {
        ASSERT_EQ(sign(byTable[i].compare(byTable[j])), sign(byCollator[i].compare(byCollator[j])))
            << testing::PrintToString(texts[i]) << " " << testing::PrintToString(texts[j]);
      }
    }
  }
}

TEST(TextIndex, KeepsEveryTextAndItsNumberAsItGrows) {
  // Enough texts for every table to move from the heap to huge-page mappings on the way; two
  // indexes grow side by side, so that pages one gives back are taken again by the other.
  auto textOf = [](uint32_t i, char side) {
    return std::to_string(i * 7919u) + std::string(i % 50, char('a' + i % 26)) + side;
  };
  records::TextIndex left;
  records::TextIndex right;
  constexpr uint32_t kCount = 200000;
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(left.insert(textOf(i, 'L')), std::make_pair(i, true));
    ASSERT_EQ(right.insert(textOf(i, 'R')), std::make_pair(i, true));
  }
  EXPECT_EQ(left.insert(""), std::make_pair(kCount, true));
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(left.insert(textOf(i, 'L')), std::make_pair(i, false));
    ASSERT_EQ(left.text(i), textOf(i, 'L'));
    ASSERT_EQ(right.find(textOf(i, 'R')), int64_t(i));
    ASSERT_EQ(right.find(textOf(i, 'L')), -1);
  }
  EXPECT_EQ(left.find(""), int64_t(kCount));
  EXPECT_EQ(left.find(textOf(kCount, 'L')), -1);
  EXPECT_EQ(left.size(), size_t(kCount) + 1);
}

TEST(TextIndex, TextsAddedTogetherAreNumberedAsOneByOneAndLongTextsAreToldApart) {
  // Texts longer than a slot tells are compared by their full length: texts of one prefix around
  // that length are each their own; repeats inside one batch find the text added before them.
  std::vector<std::string> texts;
  for (const size_t length : {size_t(65534), size_t(65535), size_t(65536), size_t(70000)})
    texts.push_back(std::string(length, 'k'));
  for (uint32_t i = 0; i < 3000; ++i) texts.push_back("ID" + std::to_string(i % 1000));
  texts.push_back(std::string(65535, 'k'));
  records::TextIndex oneByOne;
  std::vector<std::pair<uint32_t, bool>> expected;
  for (const std::string& text : texts) expected.push_back(oneByOne.insert(text));
  EXPECT_EQ(oneByOne.size(), 4u + 1000u);
  records::TextIndex together;
  std::vector<std::string_view> views(texts.begin(), texts.end());
  together.insertAll(views);
  ASSERT_EQ(together.size(), oneByOne.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(together.find(texts[i]), int64_t(expected[i].first)) << i;
    ASSERT_EQ(together.text(expected[i].first), texts[i]);
  }
  EXPECT_EQ(together.find(std::string(65537, 'k')), -1);
  EXPECT_EQ(together.find(std::string(65535, 'k') + "x"), -1);
}

TEST(ListCollation, CaseVariantsAcrossARemovedJoinerAreOneTextWhereLettersContract) {
  // Danish and Norwegian contract "aa" and "Aa" (but not "aA") into one letter, Czech "ch" in any
  // case: taking a joiner out must not join letters for one case variant only.
  const struct {
    const char* locale;
    std::vector<std::string> variants;  // one text in several letter cases
  } cases[] = {
      {"da_DK", {"9a'A|Zb9*({=.|[|!", "9a'a|Zb9*({=.|[|!", "9A'a|zB9*({=.|[|!"}},
      {"da_DK", {"a-A", "a-a", "A-A", "A-a"}},
      {"nb_NO", {"ka'Ap", "ka'ap", "KA'AP"}},
      {"cs_CZ", {"c-H", "c-h", "C-h", "C-H"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + (" " + c.variants.front()));
    records::ListCollation collation(c.locale);
    for (const std::string& variant : c.variants) {
      EXPECT_EQ(collation.compare(c.variants.front(), variant), 0) << variant;
    }
    records::KeyList keys(collation);
    records::WorkList sorted(collation);
    for (const std::string& variant : c.variants) {
      keys.add(variant);
      sorted.add(variant);
    }
    EXPECT_EQ(keys.collate(), 1);
    EXPECT_EQ(sorted.count(), 1);
    keys.save(dir.path("keys.csv"), 0);
    EXPECT_EQ(ReadBytes(dir.path("keys.csv")), "0\r\n" + c.variants.front() + "\r\n");
  }
}

TEST(WorkList, SortedEqualsIgnoredFirstKeptSaved) {
  TempDir dir;
  records::ListCollation collation("en_US");
  records::WorkList list(collation);
  for (const char* key :
       {"KTQRZ-HNB0417,2020-08-12", "b", "ktqrz-hnb0417,2020-08-12", "", "A", "b", "a"}) {
    list.add(key);
  }
  EXPECT_EQ(list.count(), 4);
  WriteBytes(dir.path("list.csv"), std::string(500, 'x'));
  list.save(dir.path("list.csv"), 7);
  EXPECT_EQ(ReadBytes(dir.path("list.csv")), "7\r\n\r\nA\r\nb\r\nKTQRZ-HNB0417,2020-08-12\r\n");
}

TEST(WorkList, TextsThatDifferOnlyByHyphensApostrophesOrCaseKeepTheCollationOrder) {
  // The list must be what the plain rule gives.
  TempDir dir;
  for (const char* locale : {"en_US", "ko_KR"}) {
    records::ListCollation collation(locale);
    std::vector<std::string> texts;
    for (const char* word : {"coop", "COOP", "co-op", "Co-Op", "co'op", "c-o-op", "coopa", "coo",
                             "co--op", "-coop", "coop-", "co'-op", "c\xC3\xB6op", "C\xC3\x96-OP"}) {
      texts.push_back(word);
      texts.push_back(std::string(word) + ",2020-08-05");
    }
    std::shuffle(texts.begin(), texts.end(), std::mt19937(7));
    records::WorkList list(collation);
    for (const std::string& text : texts) list.add(text);
    const testing_files::PlainList expected = testing_files::PlainListOf(collation, texts);
    list.save(dir.path("list.csv"), 0);
    EXPECT_EQ(ReadBytes(dir.path("list.csv")), expected.saved) << locale;
    EXPECT_EQ(list.count(), expected.count) << locale;
  }
}

TEST(KeyList, GivesTheListsOfTheSortedListForKeysThatCollateEqual) {
  TempDir dir;
  auto saved = [&](auto& list, int32_t header) {
    list.save(dir.path("list.csv"), header);
    return ReadBytes(dir.path("list.csv"));
  };
  for (const char* locale : {"en_US", "ko_KR", "C"}) {
    SCOPED_TRACE(locale);
    records::ListCollation collation(locale);
    // Few keys, collated on one thread, against the plain rule.
    std::vector<std::string> texts;
    for (const char* word : {"coop", "COOP", "co-op", "Co-Op", "co'op", "c-o-op", "coopa", "coo",
                             "", "C\xC3\x96-OP", "c\xC3\xB6op", "\xED\x95\x9C", "KTQRZ-HNB0417"}) {
      texts.push_back(word);
      texts.push_back(std::string(word) + ",2020-08-05");
    }
    std::shuffle(texts.begin(), texts.end(), std::mt19937(11));
    records::KeyList keys(collation);
    for (const std::string& text : texts) keys.add(text);
    const testing_files::PlainList expected = testing_files::PlainListOf(collation, texts);
    EXPECT_EQ(keys.collate(), expected.count);
    EXPECT_EQ(saved(keys, 0), expected.saved);

    // Many, collated on several threads, in the cases and orders they come in: the first seen of
    // equal keys is kept, as the sorted list keeps it.
    std::vector<std::string> many;
    std::mt19937 random(5);
    for (int i = 0; i < 30000; ++i) {
      std::string key = "K" + std::to_string(100000 + random() % 9000) + "-hnb,2020-08-0" +
                        std::to_string(random() % 3);
      if (random() % 3 == 0) std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      if (random() % 7 == 0) key.erase(key.find('-'), 1);
      many.push_back(key);
    }
    // And keys that share a long first part, so that runs of keys equal in their first bytes are
    // long.
    for (int i = 0; i < 3000; ++i) {
      std::string key = "session-0000000000-user-" + std::to_string(random() % 700);
      if (random() % 2 == 0) std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      many.push_back(key);
    }
    records::KeyList manyKeys(collation);
    records::WorkList sorted(collation);
    for (const std::string& key : many) {
      manyKeys.add(key);
      sorted.add(key);
    }
    EXPECT_EQ(manyKeys.collate(), sorted.count());
    const std::string fromKeys = saved(manyKeys, 30000);
    EXPECT_EQ(fromKeys, saved(sorted, 30000));
  }
}

TEST(WorkList, SavingWhereNoFileCanBeMadeNamesTheFullPath) {
  TempDir dir;
  try {
    records::WriteListFile(dir.path("missing/list.csv"), records::LineWriter::kCrLf,
                           [](records::LineWriter& list) { list.writeLine("0"); });
    FAIL();
  } catch (const records::FileAccessError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + dir.path("missing/list.csv") +
                                             "\". No such file or directory");
  }
}

TEST(WorkList, ASavedListReplacesTheOneBeforeWhereverItsFileSystemStands) {
  // A file system that cannot rename without replacing (EINVAL) or a kernel without the call
  // (ENOSYS): the list is published after a look at its name, as where the name was taken.
  for (const int error : {0, EINVAL, ENOSYS}) {
    TempDir dir;
    const std::string list = dir.path("list.csv");
    testing_files::WriteBytes(list, "before\r\n");
    testing_files::FaultyFileSystem fs;
    fs.only = "rename";
    fs.failAt = error == 0 ? 0 : 1;
    fs.error = error;
    {
      const records::FileSystemOverride seam(fs);
      records::WriteListFile(list, records::LineWriter::kCrLf,
                             [](records::LineWriter& lines) { lines.writeLine("0"); });
    }
    EXPECT_EQ(testing_files::ReadBytes(list), "0\r\n") << error;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1) << error;
  }
}

}  // namespace
