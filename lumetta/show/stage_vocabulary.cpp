#include "show/stage_vocabulary.h"

namespace lumetta {

QString stage_mode_label(const QString& mode) {
    for (const StageModeName& m : STAGE_MODES)
        if (mode == QLatin1String(m.value)) return QString::fromUtf8(m.label);
    return {};
}

QStringList split_effect_text(const QString& effect) {
    QStringList names;
    for (const QString& piece : effect.split(QLatin1Char('+'))) {
        const QString name = piece.trimmed();
        if (name.isEmpty() || name == QStringLiteral("無")) continue;
        names << name;
    }
    return names;
}

bool is_known_effect(const QString& name) {
    static const QStringList known = {QStringLiteral("閃光"), QStringLiteral("震動"),     QStringLiteral("彩紙"),
                                      QStringLiteral("脈衝"), QStringLiteral("放大"),     QStringLiteral("縮小"),
                                      QStringLiteral("旋轉"), QStringLiteral("淡入淡出"), QStringLiteral("彩色邊框")};
    return known.contains(name);
}

const QStringList& offered_effect_texts() {
    static const QStringList texts = {
        QStringLiteral("無"),
        QStringLiteral("閃光"),
        QStringLiteral("震動"),
        QStringLiteral("彩紙"),
        QStringLiteral("脈衝"),
        QStringLiteral("放大"),
        QStringLiteral("縮小"),
        QStringLiteral("旋轉"),
        QStringLiteral("淡入淡出"),
        QStringLiteral("彩色邊框"),
        QStringLiteral("閃光 + 彩紙"),
        QStringLiteral("脈衝 + 彩紙"),
        QStringLiteral("閃光 + 脈衝"),
        QStringLiteral("震動 + 閃光"),
        QStringLiteral("震動 + 彩紙"),
        QStringLiteral("閃光 + 震動 + 彩紙"),
        QStringLiteral("閃光 + 震動 + 彩紙 + 脈衝"),
        QStringLiteral("放大 + 閃光"),
        QStringLiteral("放大 + 彩紙"),
        QStringLiteral("縮小 + 脈衝"),
        QStringLiteral("旋轉 + 彩色邊框"),
        QStringLiteral("淡入淡出 + 脈衝"),
        QStringLiteral("放大 + 旋轉 + 彩紙"),
        QStringLiteral("放大 + 彩色邊框 + 彩紙"),
    };
    return texts;
}

}  // namespace lumetta
