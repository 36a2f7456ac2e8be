/*
 * Finds the toolkit's own base translation for Taiwan's Chinese and installs it on the
 * application.
 */
#include "widgets/toolkit_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lumetta {

bool install_toolkit_translations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Tries file names such as qtbase_zh_TW.qm in the toolkit's folder.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                          QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    // Installing does not copy the translator, so it must live on as the application's child.
    return QCoreApplication::installTranslator(translator);
}

}  // namespace lumetta
