#pragma once
// The rows of a list as a user meets them, for any list view (a manager's record list, an
// editor's list widget): their texts, the selected one, a selection and a real double click.
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QStringList>
#include <QTest>

namespace lumetta::test {

inline QStringList rows(const QAbstractItemView* list) {
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i) out << list->model()->index(i, 0).data().toString();
    return out;
}

inline QString row(const QAbstractItemView* list, int at) { return list->model()->index(at, 0).data().toString(); }

inline int selected_row(const QAbstractItemView* list) {
    const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
    return chosen.isEmpty() ? -1 : chosen.first().row();
}

// As a click on the row would.
inline void select(QAbstractItemView* list, int at) {
    list->selectionModel()->setCurrentIndex(list->model()->index(at, 0), QItemSelectionModel::ClearAndSelect);
}

// A real double click on a row: the first click selects it.
inline void double_click(QAbstractItemView* list, int at) {
    const QPoint point = list->visualRect(list->model()->index(at, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
}

}  // namespace lumetta::test
