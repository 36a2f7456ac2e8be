#pragma once
// The engine and its main window on their own data folder, with a show of our choosing.
#include "app/lumetta_app.h"
#include "engine_fixture.h"
#include "common/clock.h"
#include "stage/stage_window.h"
#include "ui/card_grid.h"
#include "ui/main_window.h"
#include "widgets/dark_look.h"

#include <QTemporaryDir>
#include <QtTest>

// The engine with its main window, as the program builds them.
struct Board {
    std::unique_ptr<lumetta::LumettaApp> app;
    std::unique_ptr<lumetta::MainWindow> window;

    explicit Board(lumetta::AppServices services = lumetta::AppServices::real())
        : app(std::make_unique<lumetta::LumettaApp>(std::move(services))),
          window(std::make_unique<lumetta::MainWindow>(*app)) {}
    ~Board() {
        window.reset();
        app.reset();
    }
    lumetta::CardGrid* grid() const { return window->canvas; }
    lumetta::StageWindow* stage() const {
        return static_cast<lumetta::StageWindow*>(lumetta::test::EngineAccess::stage(*app));
    }
};

struct AppFixture {
    QTemporaryDir appdata;
    lumetta::ManualClock manual_clock;
    std::unique_ptr<Board> board;
    lumetta::LumettaApp* app = nullptr;
    lumetta::MainWindow* window = nullptr;

    // Builds at once unless told to wait for build().
    explicit AppFixture(bool manual_time = false, bool build_now = true) : _manual_time(manual_time) {
        qputenv("APPDATA", appdata.path().toUtf8());
        // The look the program starts with, so pictures of its windows are what a user sees.
        static const bool looked = [] {
            lumetta::apply_dark_look(*qApp);
            return true;
        }();
        Q_UNUSED(looked);
        if (build_now) build(lumetta::AppServices::real());
    }
    ~AppFixture() { board.reset(); }

    void build(lumetta::AppServices services) {
        if (_manual_time) services.clock = &manual_clock;
        board = std::make_unique<Board>(std::move(services));
        app = board->app.get();
        window = board->window.get();
        grid()->ask_yes_no = [this](const QString& title, const QString& text) {
            questions << title + "|" + text;
            return answer;
        };
    }

    lumetta::CardGrid* grid() const { return board->grid(); }
    lumetta::StageWindow* stage() const { return board->stage(); }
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

private:
    bool _manual_time;
};
