#pragma once

#include <QMap>
#include <QString>

#include "platform/textfile.h"

namespace testing {

// The VPN lab's settings (lab.env in $LAB_DIR): KEY=VALUE lines.
inline QMap<QString, QString> labEnv() {
    QMap<QString, QString> env;
    const auto lines =
        platform::readTextLines(qEnvironmentVariable("LAB_DIR") + QStringLiteral("/lab.env"));
    for (const QString& line : lines.value_or(QStringList{})) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0) env.insert(line.left(eq), line.mid(eq + 1));
    }
    return env;
}

}  // namespace testing
