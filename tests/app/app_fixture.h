#pragma once
// A LumettaApp on its own data folder, with a show of our choosing.
#include "app/lumetta_app.h"
#include "app/root_window.h"
#include "common/clock.h"

#include <QTemporaryDir>
#include <QtTest>

struct AppFixture {
    QTemporaryDir appdata;
    lumetta::ManualClock manual_clock;
    std::unique_ptr<lumetta::LumettaApp> app;

    explicit AppFixture(bool manual_time = false) {
        qputenv("APPDATA", appdata.path().toUtf8());
        if (manual_time) lumetta::set_clock(&manual_clock);
        app = std::make_unique<lumetta::LumettaApp>();
        app->ask_yes_no = [this](const QString& title, const QString& text) {
            questions << title + "|" + text;
            return answer;
        };
    }
    ~AppFixture() {
        app.reset();
        lumetta::set_clock(nullptr);
    }

    QString config_path() const { return appdata.path() + "/Lumetta/config.json"; }

    static lumetta::Cue cue(const std::string& id, const std::string& name, const std::string& scene = "default") {
        lumetta::Cue c;
        c.id = id;
        c.name = name;
        c.scene_id = scene;
        return c;
    }

    QStringList questions;
    bool answer = true;
};
