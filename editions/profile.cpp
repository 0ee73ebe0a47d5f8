/*
 * Joins root, the deliverable folder and the settings file with forward slashes.
 */
#include "editions/profile.h"

#include <QString>

namespace editions {

QString settingsFilePath(const EditionProfile& profile, const QString& root) {
    return root + u'/' + profile.deliverable.toString() + u'/' + profile.settings_file.toString();
}

}  // namespace editions
