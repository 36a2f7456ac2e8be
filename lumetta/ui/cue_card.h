#pragma once
// One cue card, drawn by itself: outline, colour strip, hotkey badge, name, summary and
// play bar. Only the menu button is a child widget. The grid reuses a card for another cue
// as the view scrolls, so what it shows and does can be set again.
#include <QColor>
#include <QWidget>
#include <functional>

namespace lumetta {

class FlatButton;

class CueCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int GAP = 15;  // right of and below every card

    struct Content {
        QString badge, name, summary;
        QColor color;
        // The scene a card of another scene belongs to, with its colour; empty otherwise.
        QString scene;
        QColor scene_color;
    };
    CueCard(const Content& content, QWidget* parent);
    void set_content(const Content& content);

    std::function<void()> on_fire;  // a press on the card
    std::function<void()> on_menu;  // a click on the menu button
    FlatButton* menu_button() const { return _menu; }
    const Content& content() const { return _content; }

    // Parts of the card, in the card's coordinates.
    QRect outline_rect() const;
    QRect card_rect() const;
    QRect top_row_rect() const;
    QRect badge_rect() const;
    // Between the badge and the menu button, where the scene of another scene's card shows.
    QRect scene_rect() const;
    QRect name_rect() const;
    QRect summary_rect() const;
    QRect play_rect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int top_row_height() const;
    Content _content;
    FlatButton* _menu;
};

}  // namespace lumetta
