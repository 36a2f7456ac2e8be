/*
 * Builds fonts from ordered family lists: the toolkit takes the first family it finds and goes
 * down the list for characters that one lacks, so the order decides the look.
 */
#include "widgets/fonts.h"

#include <QStringList>

#include "common/font_families.h"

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

QFont ui_font(int size, bool bold) { return make(text_families(), size, bold); }

QFont latin_font(int size, bool bold) {
    // The Chinese family stands last, so the Latin faces win wherever they have the character.
    return make(QStringList() << QStringLiteral("Segoe UI") << QStringLiteral("DejaVu Sans")
                              << QString::fromLatin1(NOTO_TC_FAMILY),
                size, bold);
}

QFont mono_font(int size) {
    return make(QStringList() << QStringLiteral("Consolas") << QStringLiteral("DejaVu Sans Mono"), size, false);
}

}  // namespace lumetta
