/*
 * Keeps what a view has to show as plain state: the view reports events as they happen, and const
 * methods such as status() and following() answer from what those left behind. Indexing, finding
 * and listing each have a flag of their own, so one can run while another does. A find or date
 * find returns a run number when it begins, and the call that ends it hands that number back.
 * Progress and outcomes come in as arguments; no thread or lock is held here.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/texts.h"
#include "toolkit/view.h"

namespace logsifter {

// The rules and texts of a view of a file, without a window: what its status bar says of the
// index, a find, the filtered view and the end followed; where a find starts and goes on; when
// the file is indexed on. Figures are grouped as the regional settings say.
class ViewState final : public toolkit::ViewRules {
 public:
  // The default argument is evaluated for each object made, so the settings are those in force
  // when the view opens and stay fixed for its life.
  explicit ViewState(RegionalSettings settings = ReadRegionalSettings());

  std::string status() const override;
  bool following() const override { return following_; }
  int64_t currentLine(const toolkit::ViewPlace& place) const override;

  void indexingBegun(int64_t size) override;
  void indexedSoFar(int64_t lines, int64_t bytes) override;
  void indexEnded(int64_t lines, bool complete, const std::string& failure) override;
  bool indexing() const override { return indexing_; }
  bool indexesOn(bool written, int64_t size) const override;

  // Every scroll decides afresh: one that reaches the end turns following on, one that stops short
  // of it turns it off.
  void scrolled(bool atEnd) override { following_ = atEnd; }
  // Going to a line turns following off wherever that line stands; only a later scroll that
  // reports the end turns it on again.
  void wentTo() override { following_ = false; }
  std::optional<int64_t> lineGiven(const std::string& answer) override;

  int64_t findStart(const toolkit::ViewPlace& place, bool forwards) const override;
  std::optional<int64_t> findWrapsTo(int64_t start, bool forwards) const override;
  int findBegun(const std::string& text) override;
  int dateFindBegun(const std::string& date) override;
  void findLooked(int64_t lines) override;
  bool findEnded(int run, std::optional<int64_t> line, const std::string& failure, bool wrapped,
                 bool forwards) override;
  bool dateFindEnded(int run, std::optional<int64_t> line, const std::string& failure) override;
  bool finding() const override { return finding_; }
  bool findStopped() override;

  void listingBegun(const std::string& text, bool follows) override;
  void listingResumed() override;
  void listedSoFar(int64_t rows, int64_t bytes, int64_t size) override;
  bool listingStopped(int64_t rows) override;
  bool listingEnded(int64_t rows, const std::string& failure) override;
  void marksListed(int64_t rows, const std::string& failure) override;
  bool listing() const override { return listing_; }
  bool listFollows() const override { return listFollows_; }

  void markToggled(int64_t line, bool marked) override;
  void wentToMark(std::optional<int64_t> line) override;
  void copied(int64_t lines, bool cut) override;
  void hitPastShown(int64_t line, std::optional<int64_t> character) override;
  void failed(const std::string& what, const std::string& failure) override;

 private:
  std::string figure(int64_t n) const;
  bool ends(int run);

  const RegionalSettings settings_;
  bool indexing_ = false;
  // Starts below any size a file can have, so that 0, the size of an empty file, stays distinct
  // from it.
  int64_t sizeIndexed_ = -1;
  bool following_ = false;
  bool finding_ = false;
  int findRun_ = 0;
  std::string sought_;
  bool listing_ = false;
  bool listFollows_ = false;
  std::string listed_;
  std::string indexState_;
  std::string findState_;
  std::string listState_;
};

}  // namespace logsifter
