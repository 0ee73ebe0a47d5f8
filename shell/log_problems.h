#pragma once

#include <QStringView>
#include <span>

namespace shell {

// A text that marks a log message as a problem the operator has to look at:
// openvpn's own failure messages and the lines the engine's service wrapper
// writes when the operator must act. Matched exactly, case included, anywhere
// in the message.
struct ProblemMarker {
    QStringView text;
    QStringView meaning;  // what it stands for, for whoever maintains the table
};

std::span<const ProblemMarker> problemMarkers();

// Whether a log message (the grid's message column) reports a problem.
bool isProblemMessage(QStringView message);

}  // namespace shell
