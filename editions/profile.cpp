#include "editions/profile.h"

#include <QString>

namespace editions {

QString settingsFilePath(const EditionProfile& profile, const QString& root) {
    QString tail = profile.settings_path.toString();
    const QString windowsDir = QStringLiteral("C:\\windows");
    if (tail.startsWith(windowsDir, Qt::CaseInsensitive)) tail = tail.mid(windowsDir.size());
    tail.replace(u'\\', u'/');
    return root + u'/' + profile.deliverable.toString() + tail;
}

}  // namespace editions
