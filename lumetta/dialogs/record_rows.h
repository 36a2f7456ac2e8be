#pragma once
// Rows of a manager's list that stand for records of the show (scenes, sequences): each row
// keeps its record's id and where the record was when the list was filled, so an action on a
// row finds the record even after the show changed under the open dialog.
#include "common/qtext.h"

#include <QListWidget>

#include <optional>
#include <string>
#include <vector>

namespace lumetta {

inline constexpr int RECORD_ID_ROLE = Qt::UserRole;
inline constexpr int RECORD_POSITION_ROLE = Qt::UserRole + 1;

inline QListWidgetItem* add_record_row(QListWidget* list, const QString& text, const std::string& id, std::size_t at) {
    auto* row = new QListWidgetItem(text, list);
    row->setData(RECORD_ID_ROLE, q(id));
    row->setData(RECORD_POSITION_ROLE, static_cast<qulonglong>(at));
    return row;
}

// A row that stands for no record: a placeholder such as "nothing yet".
inline bool is_record_row(const QListWidgetItem* row) { return row->data(RECORD_ID_ROLE).isValid(); }

// Where the row's record is now: its old place while it is still there, else wherever its
// id is; nothing for a placeholder or a record that has gone.
template <class Record>
std::optional<std::size_t> record_position(const QListWidgetItem* row, const std::vector<Record>& records) {
    if (!is_record_row(row)) return std::nullopt;
    const std::string id = row->data(RECORD_ID_ROLE).toString().toStdString();
    const std::size_t at = row->data(RECORD_POSITION_ROLE).toULongLong();
    if (at < records.size() && records[at].id == id) return at;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].id == id) return i;
    return std::nullopt;
}

// The record of the first selected row, as the show holds it now.
template <class Record>
std::optional<Record> selected_record(const QListWidget* list, const std::vector<Record>& records) {
    const QList<QListWidgetItem*> rows = list->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const std::optional<std::size_t> at = record_position(rows.first(), records);
    if (!at) return std::nullopt;
    return records[*at];
}

}  // namespace lumetta
