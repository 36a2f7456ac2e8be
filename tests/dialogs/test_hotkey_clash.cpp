// Editors of bindings that hold in every scene (scenes, sequences, the system hotkeys) ask
// before taking a key another binding holds, as the cue editor does; a no keeps the editor
// and changes nothing.
#include "../app/engine_fixture.h"
#include "boxes.h"

#include "dialogs/preferences_dialog.h"
#include "dialogs/scene_dialog.h"
#include "dialogs/sequence_dialog.h"

#include <QtTest>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::Engine;
using lumetta::test::EngineAccess;

// A cue in a second scene holds Ctrl+F7, and each editor in turn tries to save a hotkey against
// it. The rows cover a held key with either answer and a free key; the test compares the questions
// asked and whether the binding was kept.
class TestHotkeyClash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editors_ask_before_taking_a_held_key_data() {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("asked");  // "" = no question
        // The %1 belongs to the cue's name and must appear as it stands; filling the finished
        // message in once more would replace it.
        const QString held = "快捷鍵衝突|此快捷鍵已被「別場%1」使用\n\n仍要使用這個快捷鍵嗎？選「否」返回修改。";
        // Three rows for each of three editors. The yes rows type ctrl+f7 in lower case, so the
        // clash has to be found whatever the case.
        for (const QString editor : {"scene", "sequence", "preferences"}) {
            // The holder is a cue of a scene that is not active, named like a pattern.
            QTest::addRow("%s, held, yes", qPrintable(editor)) << editor << "ctrl+f7" << true << held;
            QTest::addRow("%s, held, no", qPrintable(editor)) << editor << "Ctrl+F7" << false << held;
            // The answer is no here, yet the save must go through, because nothing is asked.
            QTest::addRow("%s, free", qPrintable(editor)) << editor << "Ctrl+F8" << false << "";
        }
    }
    void editors_ask_before_taking_a_held_key() {
        QFETCH(QString, editor);
        QFETCH(QString, hotkey);
        QFETCH(bool, answer);
        QFETCH(QString, asked);
        Engine e;
        EngineAccess::show(*e.app).scenes.push_back(LumettaScene{"s2", "第二場", DEFAULT_COLOR, ""});
        Cue other;
        other.id = "held";
        other.name = "別場%1";
        other.scene_id = "s2";
        other.hotkey = "Ctrl+F7";
        EngineAccess::show(*e.app).cues.push_back(other);
        Boxes boxes;
        // Set before the save, since the question is answered while the save is still running.
        boxes.answer = answer;
        bool saved = false;
        if (editor == "scene") {
            auto* d = boxes.attach(new SceneDialog(nullptr, std::nullopt, e.app.get()));
            d->hotkey_var.set(hotkey);
            d->_save();
            // Read before the delete, as the result lives in the dialog.
            saved = d->result().has_value();
            delete d;
        } else if (editor == "sequence") {
            auto* d = boxes.attach(new SequenceDialog(nullptr, e.app->show().cues, std::nullopt, e.app.get()));
            // Points at the cue added above by its id.
            d->steps = {SequenceStep{"held", 0}};
            d->hotkey_var.set(hotkey);
            d->_save();
            saved = d->result().has_value();
            delete d;
        } else {
            auto* d = boxes.attach(new PreferencesDialog(nullptr, *e.app, [] { return QStringList(); }));
            d->window_hotkey_var.set(hotkey);
            d->_apply();
            // Preferences are checked in the engine, where the key is stored as typed: ctrl+f7
            // stays in lower case.
            saved = e.app->setting(setting::toggle_window_hotkey) == hotkey.toStdString();
            delete d;
        }
        QCOMPARE(boxes.seen, asked.isEmpty() ? QStringList() : QStringList{asked});
        // Kept when no question came up or the answer was yes; a no must leave nothing saved.
        QCOMPARE(saved, asked.isEmpty() || answer);
    }
};

QTEST_MAIN(TestHotkeyClash)
#include "test_hotkey_clash.moc"
