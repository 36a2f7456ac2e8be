#pragma once
// The card grid: the active scene's cues as cards in columns (as many as the width and the
// chosen card size allow), each firing on a press, with its menu (edit, copy, reorder,
// move to a scene, delete). Only the rows in view have card widgets; they are reused as
// the view scrolls, so a scene of any size opens, scrolls, switches and filters in time
// proportional to the view, not to the scene. The search narrows the cards to those found,
// in the active scene or in every scene; pictures and sounds dropped on it become cues.
#include "common/one_shot_timers.h"
#include "show/card_size.h"
#include "show/cue_search.h"
#include "show/records.h"
#include "widgets/dialog_frame.h"

#include <QScrollArea>
#include <QStringList>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;

namespace lumetta {

class CueCard;
class LumettaApp;

class CardGrid : public QScrollArea {
    Q_OBJECT
public:
    CardGrid(LumettaApp& app, QWidget* parent);
    ~CardGrid() override;

    // The column count for a width: 中 keeps the board's first rule (2 columns from 520 px,
    // 3 from 860) and goes on at the same pace; 大 and 小 fit fewer and more.
    static int _columns_for_width(int width, CardSize size = CardSize::medium);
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

    // The search: the cards whose cue the query finds, of the active scene or, with
    // all_scenes, of every scene (a card of another scene names its scene). An empty query
    // finds every cue. The view of a scene without a search keeps its scroll position.
    void set_filter(const QString& query, bool all_scenes);
    bool filtering() const { return !_query.empty() || _all_scenes; }
    // The cues shown now, in card order.
    std::vector<std::string> shown_ids() const;
    std::size_t shown_count() const { return _shown.size(); }
    // Enter in the search field: the engine fires the one cue found, or says why not.
    void fire_only_match();

    // Pictures and sounds dropped from a file manager become cues of the active scene; what
    // else was dropped is listed in one box, shown after the drop has ended.
    void drop_paths(const std::vector<std::filesystem::path>& paths, const QStringList& not_files = {});
    WarningBox skipped_box;

    // Spans the viewport; holds the cards in view and the empty-scene panel.
    QWidget* cards = nullptr;
    std::optional<int> _last_card_columns;
    TimerHandle _card_reflow_after = NO_TIMER;
    OneShotTimers timers;

Q_SIGNALS:
    // After every render: how many cards there are, and whether a search narrows them.
    void shown_changed(int count, bool filtering);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static constexpr int GUTTER = 6;
    static constexpr int SPACER = 56;  // below the last row, and again below the frame
    int _visible_width() const;
    int _view_height() const;
    void _open_menu(CueCard* card, const Cue& cue);
    // Binds and places the cards of the rows in view; releases the others.
    void _place_cards();
    void _show_empty_state();
    void _set_drop_hint(bool shown);
    // Folded search texts of the cue list, made again when the list may have changed.
    const std::vector<std::string>& _search_texts();
    // The key the scroll position is kept under: the scene id, or "" for a search.
    std::string _view_key() const;

    LumettaApp& _app;
    CueQuery _query;
    QString _query_text;
    bool _all_scenes = false;
    bool _view_changed = false;  // the search changed since the last render
    std::optional<std::string> _rendered_view;
    std::map<std::string, int> _scroll_by_scene;  // for this run only
    std::vector<std::string> _search_text;
    bool _search_stale = true;
    QWidget* _drop_hint = nullptr;
    std::vector<std::size_t> _shown;          // positions in the cue list, in card order
    std::map<std::size_t, CueCard*> _placed;  // card number -> its widget
    std::vector<CueCard*> _spare;             // hidden, ready to be reused
    QWidget* _empty_state = nullptr;          // hidden while there are cards
    QLabel *_empty_icon = nullptr, *_empty_title = nullptr, *_empty_hint = nullptr;
    int _content_height = 0;
    int _row_height = 0;
};

}  // namespace lumetta
