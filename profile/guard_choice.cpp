#include "guard_choice.h"

#include <QList>

namespace guard_choice {

Choice parse(const QByteArray& text) {
    Choice choice;
    // Only the first lines matter; a huge file is no reason to read on.
    const QList<QByteArray> lines = text.left(4096).split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line == "leak_guard=1") choice.on = true;
        if (line == "leak_guard_lan=1") choice.lan = true;
    }
    return choice;
}

QByteArray format(const Choice& choice) {
    return QByteArray("leak_guard=") + (choice.on ? "1" : "0") +
           "\r\nleak_guard_lan=" + (choice.lan ? "1" : "0") + "\r\n";
}

}  // namespace guard_choice
