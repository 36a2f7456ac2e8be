// The toolkit's message boxes as the program asks its questions.
#include "widgets/message_boxes.h"
#include "widgets/toolkit_language.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace lumetta;

namespace {

// Runs `with` on the question box once it is up, then answers with `key`.
void answer_next_box(const std::function<void(QMessageBox&)>& with, int key) {
    QTimer::singleShot(0, [with, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        with(*box);
        QTest::keyClick(box, static_cast<Qt::Key>(key));
    });
}

}  // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(install_toolkit_translations(*qApp), "qt6-translations-l10n is not installed"); }

    // Enter takes the default, which is "no"; only a deliberate yes answers yes.
    void questions_default_to_no_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Y") << int(Qt::Key_Y) << true;
    }
    void questions_default_to_no() {
        QFETCH(int, key);
        QFETCH(bool, answer);
        QString text, yes, no;
        bool no_is_default = false;
        answer_next_box(
            [&](QMessageBox& box) {
                text = box.text();
                yes = box.button(QMessageBox::Yes)->text();
                no = box.button(QMessageBox::No)->text();
                no_is_default = box.defaultButton() == box.button(QMessageBox::No);
                // Y is the yes button's own key only where its text has one; click it then.
                if (key == Qt::Key_Y) box.button(QMessageBox::Yes)->click();
            },
            key);
        QCOMPARE(ask_yes_no_box(nullptr, "刪除按鈕", "確定要刪除「<b>A&B</b>」嗎？"), answer);
        QVERIFY(no_is_default);
        // The toolkit's buttons speak the program's language.
        QVERIFY2(yes.startsWith("是") && no.startsWith("否"), qPrintable(yes + " / " + no));
        QCOMPARE(text, QString("確定要刪除「<b>A&B</b>」嗎？"));
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
