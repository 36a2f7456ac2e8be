#pragma once
// The card grid: the active scene's cues as cards in one to three columns, each firing on
// a press, with its menu (edit, copy, reorder, move to a scene, delete).
#include "common/one_shot_timers.h"
#include "show/records.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;

namespace lumetta {

class LumettaApp;

class CardGrid : public QScrollArea {
    Q_OBJECT
public:
    CardGrid(LumettaApp& app, QWidget* parent);
    ~CardGrid() override;

    static int _columns_for_width(int width);
    void _on_canvas_configure(int width);
    void _update_card_scrollregion();
    void _render_cards();
    QWidget* _make_card(const Cue& cue, int row, int col);
    // Opens the cue editor; a saved cue joins the show.
    void add_cue();
    void edit_cue(const Cue& cue);
    // Asks first.
    void delete_cue(const Cue& cue);
    // The card menu's "移到場景" entries for a cue: label and scene id.
    std::vector<std::pair<QString, std::string>> _other_scenes(const Cue& cue) const;

    // Asks a yes/no question over the main window; tests answer it themselves.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;

    QWidget* cards = nullptr;
    QGridLayout* cards_layout = nullptr;
    std::optional<int> _last_card_columns;
    TimerHandle _card_reflow_after = NO_TIMER;
    OneShotTimers timers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int GUTTER = 6;
    int _visible_width() const;
    LumettaApp& _app;
};

}  // namespace lumetta
