/*
 * Builds display texts from the filled-in parts of cues and from scene names, and turns wheel
 * deltas into scroll units. The functions hold no state and work from their arguments alone.
 */
#include "ui/board_labels.h"

#include "common/qtext.h"

#include <QStringList>
#include <QTextDocument>
#include <algorithm>

namespace lumetta {

QString card_summary(const Cue& cue) {
    QStringList items;
    if (!cue.sound.empty()) items << QStringLiteral("音效");
    if (!cue.image.empty()) items << QStringLiteral("圖片");
    if (!cue.text.empty()) items << QStringLiteral("文字");
    if (!cue.external_code.empty()) {
        // The 13th character only tells that the code is longer than 12; then 11 are kept and the
        // ellipsis makes 12.
        QString code = shown(cue.external_code, 13);
        if (code.size() > 12) code = code.left(11) + QStringLiteral("…");
        items << QStringLiteral("外接:") + code;
    }
    if (!cue.effect.is_none()) items << shown(cue.effect.word());
    return items.isEmpty() ? QStringLiteral("尚未指定素材") : items.join(QStringLiteral("  ·  "));
}

QString card_tooltip(const Cue& cue) {
    QStringList lines{shown(cue.name)};
    if (!cue.hotkey.empty()) lines << QStringLiteral("觸發按鍵：") + shown(cue.hotkey);
    if (!cue.external_code.empty()) lines << QStringLiteral("擴充按鈕代碼：") + shown(cue.external_code);
    return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpaceNormal);
}

std::vector<std::pair<QString, std::string>> scene_picker_labels(const std::vector<LumettaScene>& scenes) {
    std::vector<std::pair<QString, std::string>> map;
    auto find = [&map](const QString& label) {
        return std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == label; });
    };
    for (const LumettaScene& scene : scenes) {
        QString label = shown(scene.name);
        // The first scene of a name keeps it bare. A second "Intro" with id 7f3a9c becomes "Intro
        // [7f3a9]".
        if (find(label) != map.end()) label = QStringLiteral("%1  [%2]").arg(label, q(scene.id).left(5));
        if (auto it = find(label); it != map.end())
            it->second = scene.id;
        else
            map.emplace_back(label, scene.id);
    }
    return map;
}

// A delta of 240 gives -2, two units up; -120 gives 1, one down; 60 gives 0.
int wheel_units(int delta) {
    // -delta / 120 cut toward zero: a smaller turn scrolls nothing.
    return -delta / 120;
}

}  // namespace lumetta
