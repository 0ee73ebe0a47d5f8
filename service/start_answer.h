// What the service tells its starter over the pipe of -service FD once it
// runs, or why it cannot: the outcome of its start, as the failure's kind
// and its words. "OK" when it runs, else "<kind> <words>" (kind as in
// platform::Failure, e.g. "Refused"); the words may span lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace service {

std::string startAnswer(const platform::Result<void>& started);

// The start's outcome from the service's answer. An empty answer (the
// service ended, or said nothing in time) and one in no known shape are
// failures of kind Other; the latter keeps its text as the words.
platform::Result<void> startOutcome(std::string_view answer);

}  // namespace service
