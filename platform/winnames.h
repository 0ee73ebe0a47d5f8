#pragma once

#include <QString>

namespace platform {

// The console names its files and programs as the Windows layout does: the
// install directory followed by a tail such as "\bin\openvpnserv.exe". These
// map such names to their Linux form:
//   "\"      -> "/"
//   ".exe"   -> dropped            ("\bin\openvpnserv.exe" -> "/bin/openvpnserv")
//   ".bat"   -> ".sh"              ("\bin\addtapWin32.bat" -> "/bin/addtapWin32.sh")
//   "\help.chm" -> "/help/index.html"
QString linuxTail(QStringView windowsTail);

// Process name as /proc/PID/comm shows it ("openvpnserv.exe" -> "openvpnserv").
QString linuxProcessName(QStringView windowsName);

// Install directory (no separator at the end) followed by the mapped tail.
QString installPath(const QString& installDir, QStringView windowsTail);

}  // namespace platform
