// The dark look as a user meets it: indicators read at a glance, and the toolkit's own views
// (lists, choosers, message boxes) are dark with readable text.
#include "common/palette.h"
#include "widgets/dark_look.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QtTest>

#include <memory>

using namespace lumetta;

namespace {

// Relative luminance, from 0 for black to 1 for white. Each channel is turned from its sRGB value
// into linear light before weighting; channel values up to 10 take the straight-line branch, as 10
// / 255 is just under 0.03928.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The order of the arguments does not matter. Equal colours give 1 and black on white gives 1.05 /
// 0.05 = 21; the added 0.05 also keeps black from dividing by zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Median brightness (0-255) of a widget's own picture: its ground, whatever sits on it.
int median_brightness(QWidget* w) {
    const QImage image = w->grab().toImage();
    std::vector<int> grey;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) grey.push_back(qGray(image.pixel(x, y)));
    if (grey.empty()) return 255;
    std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
    return grey[grey.size() / 2];
}

struct IndicatorCount {
    int accent = 0, white = 0, panel = 0;
};

// Counts pixels only inside the rectangle where the style puts the indicator, so the label beside
// it adds nothing. That rectangle is in widget coordinates and indexes the grabbed image directly,
// which fits a device pixel ratio of 1.
IndicatorCount count_indicator(QAbstractButton* box, QStyle::SubElement element, QRect* where = nullptr) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect rect = box->style()->subElementRect(element, &option, box);
    if (where) *where = rect;
    const QImage image = box->grab().toImage();
    IndicatorCount n;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Accent and panel need an exact match, so blended edge pixels are left out; white is
            // a threshold, since a thin mark is mostly smoothed.
            if (c.rgb() == QColor(palette::ACCENT).rgb()) ++n.accent;
            if (c.rgb() == QColor(palette::PANEL_2).rgb()) ++n.panel;
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++n.white;
        }
    return n;
}

}  // namespace

// Qt Test runs initTestCase first, then each slot once per row of the _data slot that shares its
// name.
class TestDarkLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { apply_dark_look(*qApp); }

    void tick_boxes_show_a_tick_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("marked");
        QTest::newRow("unticked") << int(Qt::Unchecked) << false << false;
        QTest::newRow("ticked") << int(Qt::Checked) << true << true;
        QTest::newRow("partly") << int(Qt::PartiallyChecked) << true << true;
    }
    void tick_boxes_show_a_tick() {
        QFETCH(int, state);
        QFETCH(bool, filled);
        QFETCH(bool, marked);
        QCheckBox box(QStringLiteral("關閉視窗後在背景執行"));
        box.setTristate(true);
        box.setCheckState(Qt::CheckState(state));
        box.resize(box.sizeHint());
        const IndicatorCount n = count_indicator(&box, QStyle::SE_CheckBoxIndicator);
        // Comparing with the expected flag checks both ways: an unticked box fails with more than
        // 40 accent pixels or with 4 white ones.
        QCOMPARE(n.accent > 40, filled);
        QCOMPARE(n.white >= 4, marked);
        if (!filled) QVERIFY2(n.panel > 40, qPrintable(QString::number(n.panel)));
    }

    void radio_buttons_are_round() {
        QRadioButton radio(QStringLiteral("綠幕"));
        // Qt refuses to uncheck the checked button of an auto-exclusive group; with this off,
        // setChecked(false) below takes effect.
        radio.setAutoExclusive(false);
        radio.setChecked(true);
        radio.resize(radio.sizeHint());
        QRect rect;
        const IndicatorCount n = count_indicator(&radio, QStyle::SE_RadioButtonIndicator, &rect);
        QVERIFY(n.accent > 20);
        QVERIFY(n.white >= 2);  // the dot
        const QImage image = radio.grab().toImage();
        // A filled square would carry the accent right into its corner pixels.
        for (const QPoint corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            QVERIFY2(image.pixelColor(corner).rgb() != QColor(palette::ACCENT).rgb(), "a square corner");
        radio.setChecked(false);
        QCOMPARE(count_indicator(&radio, QStyle::SE_RadioButtonIndicator).accent, 0);
    }

    void toolkit_views_are_dark_and_readable_data() {
        QTest::addColumn<QString>("view");
        for (const char* v :
             {"combo", "combo list", "spin box", "scroll bar", "message box", "file chooser", "colour chooser"})
            QTest::newRow(v) << QString::fromLatin1(v);
    }
    void toolkit_views_are_dark_and_readable() {
        QFETCH(QString, view);
        // owner holds the top-level widget and deletes it on every way out, failed checks
        // included. shown is what gets measured and may be a child of owner, so it is never
        // deleted here.
        std::unique_ptr<QWidget> owner;
        QWidget* shown = nullptr;
        if (view.startsWith("combo")) {
            auto* combo = new QComboBox;
            combo->addItems({"主要場景", "開場", "結尾"});
            owner.reset(combo);
            if (view == "combo list") {
                combo->show();
                combo->showPopup();
                shown = combo->view();
                QTRY_VERIFY(shown->isVisible());
            } else {
                shown = combo;
            }
        } else if (view == "spin box") {
            auto* spin = new QSpinBox;
            spin->setRange(-30, -5);
            owner.reset(spin);
            shown = spin;
        } else if (view == "scroll bar") {
            auto* area = new QScrollArea;
            auto* tall = new QWidget;
            // Content 2000 high in an area 300 high makes the vertical scroll bar appear.
            tall->setMinimumSize(200, 2000);
            area->setWidget(tall);
            area->resize(240, 300);
            owner.reset(area);
            area->show();
            shown = area->verticalScrollBar();
        } else if (view == "message box") {
            auto* box = new QMessageBox(QMessageBox::Warning, "連線失敗", "無法開啟 /dev/ttyUSB0", QMessageBox::Ok);
            owner.reset(box);
            shown = box;
        } else if (view == "file chooser") {
            auto* chooser = new QFileDialog(nullptr, "選擇音效");
            // A native chooser would be drawn by the platform, outside the reach of the
            // application's look.
            chooser->setOption(QFileDialog::DontUseNativeDialog);
            owner.reset(chooser);
            shown = chooser;
        } else {
            auto* chooser = new QColorDialog;
            chooser->setOption(QColorDialog::DontUseNativeDialog);
            owner.reset(chooser);
            shown = chooser;
        }
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        const int ground = median_brightness(shown);
        if (qEnvironmentVariableIsSet("LOOK_SHOTS")) shown->grab().save("/tmp/look_" + view + ".png");
        QVERIFY2(ground < 70, qPrintable(QString::number(ground)));
        const QPalette p = shown->palette();
        // These check the palette's colour pairs, not drawn pixels. On pure black, a ratio of 7
        // needs a text luminance of at least 0.30.
        QVERIFY(contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)) >= 7.0);
        QVERIFY(contrast(p.color(QPalette::Text), p.color(QPalette::Base)) >= 7.0);
        QVERIFY(contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)) >= 7.0);
        if (view == "message box") {
            // Its words are drawn light on the dark panel.
            QLabel* text = nullptr;
            for (QLabel* l : shown->findChildren<QLabel*>())
                if (l->text().contains("ttyUSB0")) text = l;
            // Must come before the grab, as text stays null when no label holds the message.
            QVERIFY(text);
            const QImage image = text->grab().toImage();
            int light = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) light += qGray(image.pixel(x, y)) > 180;
            QVERIFY(light > 20);
        }
        // The cast holds because this row's owner was made as a QComboBox.
        if (view == "combo list") static_cast<QComboBox*>(owner.get())->hidePopup();
    }
};

QTEST_MAIN(TestDarkLook)
#include "test_dark_look.moc"
