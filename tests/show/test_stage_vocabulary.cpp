// The stage words of a show: effect texts and background modes.
#include "show/stage_vocabulary.h"

#include <QtTest>

using namespace lumetta;

class TestStageVocabulary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void effect_split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << QStringLiteral("無") << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("blanks and plus") << QStringLiteral("  + ＋ +  ") << QStringList{QStringLiteral("＋")};
        QTest::newRow("only plus and blanks") << QStringLiteral(" + + ") << QStringList{};
        QTest::newRow("twice without blanks")
            << QStringLiteral("閃光+閃光") << QStringList{QStringLiteral("閃光"), QStringLiteral("閃光")};
        QTest::newRow("extra blanks") << QStringLiteral("  放大  +\t旋轉 ")
                                      << QStringList{QStringLiteral("放大"), QStringLiteral("旋轉")};
        QTest::newRow("none inside") << QStringLiteral("無 + 脈衝 + 無") << QStringList{QStringLiteral("脈衝")};
        QTest::newRow("unknown kept for the caller")
            << QStringLiteral("爆炸 + 彩紙") << QStringList{QStringLiteral("爆炸"), QStringLiteral("彩紙")};
    }
    void effect_split() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QCOMPARE(split_effect_text(text), names);
    }

    void offered_texts_name_only_known_effects() {
        const QStringList& texts = offered_effect_texts();
        QCOMPARE(texts.size(), 24);
        QCOMPARE(texts.front(), QStringLiteral("無"));
        QCOMPARE(texts.back(), QStringLiteral("放大 + 彩色邊框 + 彩紙"));
        for (const QString& text : texts)
            for (const QString& name : split_effect_text(text)) QVERIFY2(is_known_effect(name), qPrintable(name));
        QVERIFY(!is_known_effect(QStringLiteral("無")));
    }

    void mode_labels() {
        QCOMPARE(stage_mode_label("green"), QStringLiteral("綠幕"));
        QCOMPARE(stage_mode_label("transparent"), QStringLiteral("透明"));
        QCOMPARE(stage_mode_label("black"), QStringLiteral("黑色"));
        QCOMPARE(stage_mode_label("purple"), QString());
    }
};

QTEST_GUILESS_MAIN(TestStageVocabulary)
#include "test_stage_vocabulary.moc"
