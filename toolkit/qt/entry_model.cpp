#include "toolkit/qt/entry_model.h"

#include "toolkit/qt/qt_text.h"

namespace logsifter::toolkit::qt {

int EntryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : published_;
}

QVariant EntryModel::data(const QModelIndex& index, int role) const {
  // The tooltip shows an entry whole where the list is narrower than it.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (!index.isValid() || index.row() >= published_) return {};
  return Q(entries_[size_t(index.row())]);
}

void EntryModel::clear() {
  beginResetModel();
  entries_.clear();
  published_ = 0;
  endResetModel();
}

void EntryModel::add(std::string entry) {
  entries_.push_back(std::move(entry));
  // Entries loaded in one go are made known to the view together, when the event loop runs next.
  if (entries_.size() == size_t(published_) + 1) {
    QMetaObject::invokeMethod(
        this, [this] { publish(); }, Qt::QueuedConnection);
  }
}

void EntryModel::publish() {
  if (size_t(published_) == entries_.size()) return;
  beginInsertRows({}, published_, int(entries_.size()) - 1);
  published_ = int(entries_.size());
  endInsertRows();
}

}  // namespace logsifter::toolkit::qt
