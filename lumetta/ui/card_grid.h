#pragma once
// The card grid: the active scene's cues as cards in one to three columns, each firing on
// a press, with its menu (edit, copy, reorder, move to a scene, delete). Only the rows in
// view have card widgets; they are reused as the view scrolls, so a scene of any size
// opens, scrolls and switches in time proportional to the view, not to the scene.
#include "common/one_shot_timers.h"
#include "show/records.h"

#include <QScrollArea>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetta {

class CueCard;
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
    // Shows the cue's card in one cell: a card out of view is reused, or a new one made.
    CueCard* _make_card(const Cue& cue, int row, int col);
    // Opens the cue editor; a saved cue joins the show.
    void add_cue();
    void edit_cue(const Cue& cue);
    // Asks first.
    void delete_cue(const Cue& cue);
    // The card menu's "移到場景" entries for a cue: label and scene id.
    std::vector<std::pair<QString, std::string>> _other_scenes(const Cue& cue) const;

    // The cell (row, col) in the grid's own coordinates, before scrolling.
    QRect cell_rect(int row, int col) const;
    // Height of everything that scrolls: the cards or the empty panel, the spacer row and
    // the margin below.
    int content_height() const { return _content_height; }
    int row_height() const;

    // Asks a yes/no question over the main window; tests answer it themselves.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;

    // Spans the viewport; holds the cards in view and the empty-scene panel.
    QWidget* cards = nullptr;
    std::optional<int> _last_card_columns;
    TimerHandle _card_reflow_after = NO_TIMER;
    OneShotTimers timers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    static constexpr int GUTTER = 6;
    static constexpr int SPACER = 56;  // below the last row, and again below the frame
    int _visible_width() const;
    int _view_height() const;
    void _open_menu(CueCard* card, const Cue& cue);
    // Binds and places the cards of the rows in view; releases the others.
    void _place_cards();
    void _show_empty_state();

    LumettaApp& _app;
    std::vector<std::size_t> _shown;          // positions in the cue list, in card order
    std::map<std::size_t, CueCard*> _placed;  // card number -> its widget
    std::vector<CueCard*> _spare;             // hidden, ready to be reused
    QWidget* _empty_state = nullptr;
    int _content_height = 0;
    int _row_height = 0;
};

}  // namespace lumetta
