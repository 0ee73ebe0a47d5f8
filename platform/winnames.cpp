/*
 * Maps the console's Windows-style tails and process names to Linux forms; installPath just
 * prefixes the install directory to linuxTail's result.
 */
#include "platform/winnames.h"

namespace platform {

QString linuxTail(QStringView windowsTail) {
    if (windowsTail.compare(u"\\help.chm", Qt::CaseInsensitive) == 0)
        return QStringLiteral("/help/index.html");
    QString tail = windowsTail.toString();
    tail.replace(u'\\', u'/');
    if (tail.endsWith(u".exe", Qt::CaseInsensitive))
        tail.chop(4);
    else if (tail.endsWith(u".bat", Qt::CaseInsensitive))
        tail = tail.chopped(4) + QStringLiteral(".sh");
    return tail;
}

QString linuxProcessName(QStringView windowsName) {
    QString name = windowsName.toString();
    if (name.endsWith(u".exe", Qt::CaseInsensitive)) name.chop(4);
    // /proc/PID/comm keeps at most 15 characters of a name, so longer ones are cut to match.
    return name.left(15);
}

QString installPath(const QString& installDir, QStringView windowsTail) {
    return installDir + linuxTail(windowsTail);
}

}  // namespace platform
