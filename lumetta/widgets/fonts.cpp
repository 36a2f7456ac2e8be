#include "widgets/fonts.h"

#include <QStringList>

namespace lumetta {

namespace {
QFont make(const QStringList& families, int size, bool bold) {
    QFont f;
    f.setFamilies(families);
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}
}  // namespace

QFont ui_font(int size, bool bold) {
    return make(QStringList() << QStringLiteral("Microsoft JhengHei UI") << QStringLiteral("Noto Sans CJK TC"), size,
                bold);
}

QFont latin_font(int size, bool bold) {
    return make(QStringList() << QStringLiteral("Segoe UI") << QStringLiteral("DejaVu Sans")
                              << QStringLiteral("Noto Sans CJK TC"),
                size, bold);
}

QFont mono_font(int size) {
    return make(QStringList() << QStringLiteral("Consolas") << QStringLiteral("DejaVu Sans Mono"), size, false);
}

}  // namespace lumetta
