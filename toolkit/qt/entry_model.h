#pragma once

#include <QAbstractListModel>
#include <string>
#include <vector>

namespace logsifter::toolkit::qt {

// Entries of the list box; stays fast with millions of them.
class EntryModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void clear();
  void add(std::string entry);
  int count() const { return int(entries_.size()); }
  const std::string& at(int index) const { return entries_[size_t(index)]; }
  // Makes entries added since the last call known to the view.
  void publish();

 private:
  std::vector<std::string> entries_;
  int published_ = 0;
};

}  // namespace logsifter::toolkit::qt
