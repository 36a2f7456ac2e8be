/*
 * Finds which other binding already holds a hotkey, and supplies the wording of the questions
 * editors ask before saving one.
 */
#include "dialogs/hotkey_clash.h"

#include "app/lumetta_app.h"
#include "common/qtext.h"
#include "show/hotkey_grammar.h"

namespace lumetta {

std::optional<QString> hotkey_clash(const LumettaApp& app, const QString& hotkey, ClashScope scope,
                                    const std::string& scene_id, const std::string& own_id) {
    const auto wanted = hotkey_grammar::parse(hotkey);
    // Text that does not parse clashes with nothing.
    if (!wanted) return std::nullopt;
    const auto held_elsewhere = [&](const std::string& scene) -> std::optional<QString> {
        for (const HotkeyBinding& binding : app.hotkeys_in_use(scene)) {
            // Skips the edited record itself, which would otherwise clash with its own saved
            // hotkey.
            if (binding.id == own_id || binding.hotkey.empty()) continue;
            // Compares parsed hotkeys, not their text, so spellings the grammar reads alike do
            // clash.
            if (hotkey_grammar::parse(binding.hotkey) == wanted) return shown(binding.name);
        }
        return std::nullopt;
    };
    if (scope == ClashScope::one_scene) return held_elsewhere(scene_id);
    // Scenes are searched in show order and the first holder ends the search; scene_id plays no
    // part here.
    for (const LumettaScene& scene : app.show().scenes)
        if (auto holder = held_elsewhere(scene.id)) return holder;
    return std::nullopt;
}

QString hotkey_clash_title() { return QStringLiteral("快捷鍵衝突"); }

QString hotkey_clash_question(const QString& holder) {
    return QStringLiteral("此快捷鍵已被「") + holder +
           QStringLiteral("」使用\n\n仍要使用這個快捷鍵嗎？選「否」返回修改。");
}

QString bare_key_title() { return QStringLiteral("單一按鍵"); }

// The program's own windows type with it: the hotkey is let go while one has the keyboard.
QString bare_key_question() {
    return QStringLiteral(
        "單一按鍵會攔截其他程式中的這個按鍵。Lumetta "
        "自己的視窗在前景時，這類快捷鍵會暫時放開，不會擋住打字。\n\n確定使用嗎？");
}

}  // namespace lumetta
