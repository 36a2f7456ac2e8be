/*
 * Keeps a manager's rows in a flat list model and ties the list's selection to record ids. A
 * derived manager calls _make_list once before it fills, selects or connects anything, because
 * list is null until then. Each refill resets the model and drops the selection, so the row to
 * keep is found again by its id.
 */
#include "dialogs/record_manager.h"

#include <QListView>

namespace lumetta {

void RecordRows::fill(std::vector<Row> rows) {
    // The reset makes attached views forget their selection and current row, which is why
    // _fill_rows selects again afterwards.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

int RecordRows::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RecordRows::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return _rows[static_cast<std::size_t>(index.row())].text;
}

QString RecordRows::text(int row) const {
    // An out-of-range row such as -1 gives an empty text.
    return row >= 0 && row < rowCount() ? _rows[static_cast<std::size_t>(row)].text : QString();
}

bool RecordRows::is_record(int row) const {
    return row >= 0 && row < rowCount() && _rows[static_cast<std::size_t>(row)].id.has_value();
}

std::optional<int> RecordRows::row_of(const std::string& id) const {
    // A placeholder's id holds nothing and so equals no string, not even an empty one.
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

RecordManager::RecordManager(QWidget* parent) : DialogWindow(parent, Qt::NonModal), rows(new RecordRows(this)) {}

QListView* RecordManager::_make_list(const QString& name, const QFont& font, const QString& style, bool uniform,
                                     QWidget* parent) {
    list = new QListView(parent);
    list->setObjectName(name);
    list->setModel(rows);
    list->setFont(font);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(uniform);
    list->setStyleSheet(style);
    return list;
}

void RecordManager::_on_double_click(std::function<void()> action) {
    connect(list, &QAbstractItemView::doubleClicked, this, [this, action = std::move(action)](const QModelIndex& at) {
        // Selecting the clicked row first lets the action find it through _selected_row.
        list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        action();
    });
}

void RecordManager::_fill_rows(std::vector<RecordRows::Row> made, const std::optional<std::string>& selected_id) {
    rows->fill(std::move(made));
    const std::optional<int> chosen = selected_id ? rows->row_of(*selected_id) : std::nullopt;
    // With no id, or one that is no longer listed, nothing is selected after the refill.
    if (!chosen) return;
    const QModelIndex at = rows->index(*chosen);
    list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    list->scrollTo(at);
}

std::optional<int> RecordManager::_selected_row() const {
    // Reads the selection and not the current index, which can point at a row that is not
    // selected.
    const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first().row();
}

}  // namespace lumetta
