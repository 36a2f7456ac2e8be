// The preferences dialog on the engine with stand-in services and a stand-in device list:
// the lists and what they show chosen, rescanning, the test tone, saving, refusals and
// cancelling.
#include "../app/engine_fixture.h"
#include "boxes.h"

#include "dialogs/preferences_dialog.h"
#include "widgets/flat_button.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QCheckBox>
#include <QSpinBox>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::Engine;
using lumetta::test::EngineAccess;

namespace {

// Holds everything one test needs. Members are destroyed in reverse order, so the dialog goes
// before the boxes attached to it, the device list its lambda reads and the engine it refers to;
// keep dialog last.
struct Opened {
    Engine engine;
    QStringList devices;
    Boxes boxes;
    std::unique_ptr<PreferencesDialog> dialog;

    // Saved preferences first, then the dialog over the devices the system offers.
    Opened(const QStringList& offered, const QString& output = {}, const QString& monitor = {}, int volume = 100)
        : devices(offered) {
        // The saved values go straight into the settings before the dialog is built, so what it
        // shows on opening can be compared with them. The defaults are no devices and volume 100.
        EngineAccess::show(*engine.app).settings["audio_output_device"] = output.toStdString();
        EngineAccess::show(*engine.app).settings["audio_monitor_device"] = monitor.toStdString();
        EngineAccess::show(*engine.app).settings["audio_monitor_volume"] = volume;
        // The lambda reads devices again at each call, so a test can assign a new list and have
        // the next rescan find it. It captures this, so an Opened has to stay where it was built.
        dialog.reset(boxes.attach(new PreferencesDialog(nullptr, *engine.app, [this] { return devices; })));
        dialog->open();
    }
    // The name must belong to a button in the dialog: findChild gives null for an unknown one, and
    // the result is used unchecked.
    void click(const char* name) { dialog->findChild<FlatButton*>(name)->click(); }
};

QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Looks the entry up by its data, the plain device name, because the text of a missing device
// carries a suffix. A failed check returns from this helper only; the test is marked as failed but
// the caller goes on.
void choose(QComboBox* combo, const QString& device) {
    const int index = combo->findData(device);
    QVERIFY2(index >= 0, qPrintable(device));
    combo->setCurrentIndex(index);
}

}  // namespace

// Each test builds its own Opened, so no settings or recorded calls carry over from one to the
// next. A slot ending in _data supplies the rows for the slot named without that ending.
class TestPreferencesDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The lists, what shows as chosen, and that saving untouched stores what was saved,
    // even a device that is missing now.
    void lists_show_the_saved_choice_data() {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<QStringList>("output_items");
        QTest::addColumn<QStringList>("monitor_items");
        QTest::addColumn<QString>("output_shown");
        QTest::addColumn<QString>("monitor_shown");
        // The second name holds markup and characters outside ASCII, so the exact comparisons fail
        // if it is altered on its way to the lists or the settings.
        const QStringList two{"stream_out", "耳機 <b>"};
        QTest::newRow("nothing saved") << two << ""
                                       << "" << QStringList{"系統預設", "stream_out", "耳機 <b>"}
                                       << QStringList{"不使用", "stream_out", "耳機 <b>"} << "系統預設"
                                       << "不使用";
        QTest::newRow("both present") << two << "耳機 <b>"
                                      << "stream_out" << QStringList{"系統預設", "stream_out", "耳機 <b>"}
                                      << QStringList{"不使用", "stream_out", "耳機 <b>"} << "耳機 <b>"
                                      << "stream_out";
        // A saved device that is not offered gets an extra entry at the end, and only in the list
        // where it was chosen: the monitor list here has no USB 混音器.
        QTest::newRow("output missing") << QStringList{"stream_out"} << "USB 混音器"
                                        << "" << QStringList{"系統預設", "stream_out", "USB 混音器（目前無法使用）"}
                                        << QStringList{"不使用", "stream_out"} << "USB 混音器（目前無法使用）"
                                        << "不使用";
        // With nothing offered, each list still has its first entry, the one that stands for no
        // device.
        QTest::newRow("no devices at all")
            << QStringList{} << ""
            << "耳機" << QStringList{"系統預設"} << QStringList{"不使用", "耳機（目前無法使用）"} << "系統預設"
            << "耳機（目前無法使用）";
    }
    void lists_show_the_saved_choice() {
        QFETCH(QStringList, offered);
        QFETCH(QString, output);
        QFETCH(QString, monitor);
        QFETCH(QStringList, output_items);
        QFETCH(QStringList, monitor_items);
        QFETCH(QString, output_shown);
        QFETCH(QString, monitor_shown);
        // 35 differs from the default of 100, so finding it in the box and the slider shows that
        // the saved volume was read.
        Opened o(offered, output, monitor, 35);
        QCOMPARE(o.dialog->windowTitle(), QString("偏好設定"));
        QVERIFY(o.dialog->isVisible());
        QCOMPARE(items(o.dialog->output_list), output_items);
        QCOMPARE(items(o.dialog->monitor_list), monitor_items);
        QCOMPARE(o.dialog->output_list->currentText(), output_shown);
        QCOMPARE(o.dialog->monitor_list->currentText(), monitor_shown);
        QCOMPARE(o.dialog->volume_box->value(), 35);
        QCOMPARE(o.dialog->volume_slider->value(), 35);

        const LumettaApp::Preferences before = o.engine.app->preferences();
        o.click("save");
        QCOMPARE(o.boxes.seen, QStringList{});
        QVERIFY(!o.dialog->isVisible());
        QCOMPARE(o.engine.app->preferences(), before);
        // A route is recorded as output|monitor|volume. For "output missing" this expects "USB
        // 混音器||35": the plain name, without the suffix shown in the list.
        QCOMPARE(o.engine.media->routes.last(), QString("%1|%2|35").arg(output, monitor));
    }

    // A rescan reads the list again and keeps both choices, marking one that went missing
    // and unmarking one that came back.
    void rescanning_keeps_the_choices() {
        Opened o({"a", "b"}, "gone");
        choose(o.dialog->monitor_list, "b");
        // The new list makes "gone" appear, "b" disappear and "c" turn up. The offered order is
        // kept, and "b" is added at the end of the monitor list only, since the output list never
        // had it chosen.
        o.devices = {"gone", "c", "a"};
        o.click("rescan");
        QCOMPARE(items(o.dialog->output_list), (QStringList{"系統預設", "gone", "c", "a"}));
        QCOMPARE(o.dialog->output_list->currentText(), QString("gone"));
        QCOMPARE(items(o.dialog->monitor_list), (QStringList{"不使用", "gone", "c", "a", "b（目前無法使用）"}));
        // The shown text now carries the suffix, so the choice is compared through the entry's
        // data and through _chosen, both of which must give the plain name.
        QCOMPARE(o.dialog->monitor_list->currentData().toString(), QString("b"));
        QCOMPARE(o.dialog->_chosen().monitor_device, QString("b"));
    }

    // The exact choices reach the engine, which stores and takes them up; the dialog closes.
    void saving_hands_the_choices_to_the_engine() {
        Opened o({"stream_out", "耳機 <b>"});
        choose(o.dialog->output_list, "stream_out");
        choose(o.dialog->monitor_list, "耳機 <b>");
        // Only the slider is moved; the box has to follow it.
        o.dialog->volume_slider->setValue(40);
        QCOMPARE(o.dialog->volume_box->value(), 40);
        o.dialog->window_hotkey_var.set("Ctrl+Shift+F9");
        o.dialog->detection_hotkey_var.set("");
        QCOMPARE(o.dialog->normalize_check->isChecked(), false);
        QCOMPARE(o.dialog->target_box->value(), -16);
        o.dialog->normalize_check->setChecked(true);
        o.dialog->target_box->setValue(-40);  // held to the range
        QCOMPARE(o.dialog->target_box->value(), -30);
        // Differs from both the starting -16 and the clamped -30, so neither can pass for the
        // saved value.
        o.dialog->target_box->setValue(-18);
        o.click("save");
        QCOMPARE(o.boxes.seen, QStringList{});
        QVERIFY(!o.dialog->isVisible());
        // Fields not set here, such as the cleared detection key, are compared at their
        // default-constructed values.
        LumettaApp::Preferences wanted;
        wanted.output_device = "stream_out";
        wanted.monitor_device = "耳機 <b>";
        wanted.monitor_volume = 40;
        wanted.toggle_window_hotkey = "Ctrl+Shift+F9";
        wanted.normalize = true;
        wanted.target_lufs = -18;
        QCOMPARE(o.engine.app->preferences(), wanted);
        QCOMPARE(o.engine.media->routes.last(), QString("stream_out|耳機 <b>|40"));
        // Recorded as on|target, so "1|-18" means normalizing is on with a target of -18.
        QCOMPARE(o.engine.media->loudness.last(), QString("1|-18"));
        QVERIFY(o.engine.saved().contains("\"audio_monitor_volume\": 40"));
        // Gathers the key codes of all registrations still held. Modifiers are not looked at, only
        // the key itself.
        std::set<int> held;
        for (const auto& [id, vk] : o.engine.keys->vk_of) held.insert(vk);
        QVERIFY(held.count(0x78));   // F9 for the window
        QVERIFY(!held.count(0x7B));  // the cleared detection key (F12) is gone
    }

    // What the engine refuses is shown; the dialog stays with the choices and nothing is stored.
    void refusals_keep_the_dialog_open_data() {
        QTest::addColumn<QString>("window_key");
        QTest::addColumn<QString>("detection_key");
        QTest::addColumn<QString>("box");
        QTest::newRow("taken") << "Ctrl+Shift+F8"
                               << "Ctrl+Alt+Shift+F12"
                               << "無法儲存設定|無法註冊系統快捷鍵：Ctrl+Shift+F8";
        // The two spellings differ only in letter case and are refused as one key.
        QTest::newRow("the same twice") << "Ctrl+F7"
                                        << "ctrl+f7"
                                        << "無法儲存設定|兩個系統快捷鍵不能相同：Ctrl+F7";
        // An empty key is allowed, as saving with a cleared detection key shows, so this refusal
        // comes from the window key alone.
        QTest::newRow("unreadable") << "Ctrl+Nope"
                                    << ""
                                    << "無法儲存設定|無法辨識快捷鍵：Ctrl+Nope";
    }
    void refusals_keep_the_dialog_open() {
        QFETCH(QString, window_key);
        QFETCH(QString, detection_key);
        QFETCH(QString, box);
        Opened o({"stream_out"});
        o.engine.keys->taken.insert(0x77);  // F8, held by another program
        const LumettaApp::Preferences before = o.engine.app->preferences();
        // The file's bytes are kept as well as the preferences. The device chosen next is valid by
        // itself, so a save that stored part of the choices before refusing the key would show up
        // in one of them.
        const QByteArray file = o.engine.saved();
        choose(o.dialog->output_list, "stream_out");
        o.dialog->window_hotkey_var.set(window_key);
        o.dialog->detection_hotkey_var.set(detection_key);
        o.click("save");
        // The size is tested first, so first() is not called on an empty list. Only the start of
        // the text is compared, which leaves room for more after it.
        QVERIFY(o.boxes.seen.size() == 1 && o.boxes.seen.first().startsWith(box));
        QVERIFY(o.dialog->isVisible());
        QCOMPARE(o.dialog->_chosen().output_device, QString("stream_out"));
        QCOMPARE(o.engine.app->preferences(), before);
        QCOMPARE(o.engine.saved(), file);
    }

    // The tone plays on the unsaved choices; its error goes to the box. Cancelling stores
    // nothing and sends cue sounds back to the saved devices.
    void test_tone_then_cancel() {
        Opened o({"stream_out", "耳機"});
        const QByteArray file = o.engine.saved();
        const LumettaApp::Preferences before = o.engine.app->preferences();
        choose(o.dialog->output_list, "stream_out");
        choose(o.dialog->monitor_list, "耳機");
        o.dialog->volume_box->setValue(25);
        // Not needed for the tone: it is one more unsaved change that must be gone from the
        // preferences after cancelling.
        o.dialog->window_hotkey_var.set("Ctrl+Shift+F9");
        o.click("test_tone");
        QCOMPARE(o.engine.media->tones, 1);
        QCOMPARE(o.engine.media->routes.last(), QString("stream_out|耳機|25"));
        QCOMPARE(o.boxes.seen, QStringList{});

        o.engine.media->tone_error = "無法開啟音效裝置 <i>stream_out</i>";
        o.click("test_tone");
        QCOMPARE(o.boxes.seen, QStringList{"試播失敗|無法開啟音效裝置 <i>stream_out</i>"});
        QVERIFY(o.dialog->isVisible());

        o.click("cancel");
        QVERIFY(!o.dialog->isVisible());
        QCOMPARE(o.engine.app->preferences(), before);
        QCOMPARE(o.engine.saved(), file);
        // The tone had moved the route to "stream_out|耳機|25", so this passes only if cancelling
        // sends the saved one again: two empty devices and volume 100.
        QCOMPARE(o.engine.media->routes.last(), QString("||100"));
    }

    // Kept as an artefact for a look by eye.
    void screenshot() {
        // "virtual_cable" is not among the offered devices, so the picture includes a missing
        // choice next to a long device name.
        Opened o({"stream_out", "alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo"}, "virtual_cable",
                 "stream_out", 60);
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        QVERIFY(o.dialog->grab().save(dir + "/preferences_dialog.png"));
    }
};

QTEST_MAIN(TestPreferencesDialog)
#include "test_preferences_dialog.moc"
