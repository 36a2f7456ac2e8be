#pragma once
// The bar above the cards: the search field (Ctrl+F to reach it, Esc to empty it, Enter to
// fire the one cue found), the tick that searches every scene, how many cards were found,
// and the choice of card size.
#include "show/card_size.h"

#include <QWidget>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace lumetta {

class CardGrid;
class FlatButton;
class LumettaApp;

class BoardBar : public QWidget {
    Q_OBJECT
public:
    BoardBar(LumettaApp& app, CardGrid& grid, QWidget* parent);

    // The size buttons take the look of the size the engine holds.
    void _update_size_buttons();

    QLineEdit* search_field = nullptr;
    QCheckBox* all_scenes_check = nullptr;
    QLabel* found_label = nullptr;
    std::array<FlatButton*, CARD_SIZES.size()> size_buttons{};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply_filter();
    void _show_found(int count, bool filtering);

    LumettaApp& _app;
    CardGrid& _grid;
};

}  // namespace lumetta
