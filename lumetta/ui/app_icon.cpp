#include "ui/app_icon.h"

#include <QDir>

namespace lumetta {

QIcon app_icon() {
    // One folder per size, as the build rendered them.
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QString& folder : sizes.entryList(QDir::Dirs)) {
        const int side = folder.section(QLatin1Char('x'), 0, 0).toInt();
        icon.addFile(sizes.filePath(folder + QStringLiteral("/lumetta.png")), QSize(side, side));
    }
    return icon;
}

}  // namespace lumetta
