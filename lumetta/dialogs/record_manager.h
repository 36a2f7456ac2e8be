#pragma once
// The base of the scene, sequence and event managers: a list of the show's records whose
// rows keep each record's id and where the record was when the list was filled, so an
// action on a row finds the record even after the show changed under the open dialog.
#include "widgets/dialog_frame.h"

#include <QAbstractListModel>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFont;
class QListView;

namespace lumetta {

// The rows of a manager's list: each stands for a record, or for nothing (a placeholder
// such as "nothing yet").
class RecordRows : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        QString text;
        std::optional<std::string> id;  // nothing: a placeholder
        std::size_t at = 0;             // the record's place when the list was filled
    };

    using QAbstractListModel::QAbstractListModel;

    // Replaces every row.
    void fill(std::vector<Row> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString text(int row) const;
    bool is_record(int row) const;
    // The first row that stands for the record with id.
    std::optional<int> row_of(const std::string& id) const;

    // Where the row's record is now: its old place while it is still there, else wherever
    // its id is; nothing for a placeholder, a row out of range or a record that has gone.
    template <class Record>
    std::optional<std::size_t> position(int row, const std::vector<Record>& records) const {
        if (!is_record(row)) return std::nullopt;
        const Row& r = _rows[static_cast<std::size_t>(row)];
        if (r.at < records.size() && records[r.at].id == *r.id) return r.at;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].id == *r.id) return i;
        return std::nullopt;
    }

private:
    std::vector<Row> _rows;
};

class RecordManager : public DialogWindow {
    Q_OBJECT
public:
    // Rebuilds the rows from the engine's records and selects the one with selected_id.
    virtual void _refresh(const std::optional<std::string>& selected_id = std::nullopt) = 0;

    QListView* list = nullptr;
    RecordRows* rows = nullptr;

protected:
    // Not modal, above parent.
    explicit RecordManager(QWidget* parent);

    // The list, single selection, without a frame; uniform when every row is as high.
    QListView* _make_list(const QString& name, const QFont& font, const QString& style, bool uniform, QWidget* parent);
    // A double click acts on the row clicked.
    void _on_double_click(std::function<void()> action);

    // One row per record (the placeholder, if one is given, when there are none); the first
    // row of selected_id is selected and scrolled to.
    template <class Record, class Text>
    void _fill(const std::vector<Record>& records, Text row_text, const QString& placeholder,
               const std::optional<std::string>& selected_id) {
        std::vector<RecordRows::Row> made;
        made.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) made.push_back({row_text(records[i]), records[i].id, i});
        if (made.empty() && !placeholder.isEmpty()) made.push_back({placeholder, std::nullopt, 0});
        _fill_rows(std::move(made), selected_id);
    }

    std::optional<int> _selected_row() const;
    // Where the selected row's record is now, if a row is selected and its record is there.
    template <class Record>
    std::optional<std::size_t> _selected_position(const std::vector<Record>& records) const {
        const std::optional<int> row = _selected_row();
        return row ? rows->position(*row, records) : std::nullopt;
    }
    // The selected row's record as the show holds it now.
    template <class Record>
    std::optional<Record> _selected_record(const std::vector<Record>& records) const {
        const std::optional<std::size_t> at = _selected_position(records);
        if (!at) return std::nullopt;
        return records[*at];
    }
    // _selected_record for an action: a selected row whose record has gone refreshes the list.
    template <class Record>
    std::optional<Record> _target_record(const std::vector<Record>& records) {
        std::optional<Record> record = _selected_record(records);
        const std::optional<int> row = _selected_row();
        if (!record && row && rows->is_record(*row)) _refresh();
        return record;
    }

private:
    void _fill_rows(std::vector<RecordRows::Row> made, const std::optional<std::string>& selected_id);
};

}  // namespace lumetta
