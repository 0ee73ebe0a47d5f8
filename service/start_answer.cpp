/*
 * Turns a start's outcome into the line the service writes to its starter, and back. startAnswer()
 * writes "OK" or a kind's name, a space and the words; startOutcome() finds the kind by matching
 * the text before the first space against the same table.
 */
#include "start_answer.h"

#include <array>
#include <utility>

namespace service {

namespace {

using platform::Failure;

constexpr std::string_view kOk = "OK";

// Both directions read this table; a kind it does not list is written as "Other".
constexpr std::array<std::pair<Failure, std::string_view>, 14> kKinds{{
    {Failure::NoPermission, "NoPermission"},
    {Failure::ReadOnly, "ReadOnly"},
    {Failure::DiskFull, "DiskFull"},
    {Failure::NoFolder, "NoFolder"},
    {Failure::NotFound, "NotFound"},
    {Failure::IsFolder, "IsFolder"},
    {Failure::WrongKind, "WrongKind"},
    {Failure::TooLarge, "TooLarge"},
    {Failure::NotEncodable, "NotEncodable"},
    {Failure::Refused, "Refused"},
    {Failure::NotConnected, "NotConnected"},
    {Failure::NotShown, "NotShown"},
    {Failure::Busy, "Busy"},
    {Failure::Other, "Other"},
}};

std::string_view kindName(Failure why) {
    for (const auto& [kind, name] : kKinds)
        if (kind == why) return name;
    return "Other";
}

}  // namespace

std::string startAnswer(const platform::Result<void>& started) {
    if (started) return std::string(kOk);
    return std::string(kindName(started.why())) + ' ' + started.detail().toStdString();
}

platform::Result<void> startOutcome(std::string_view answer) {
    if (answer == kOk) return {};
    // A name counts only with a space after it: "Busy" alone, or an empty answer, becomes Other
    // with the whole text as its words.
    const size_t blank = answer.find(' ');
    const std::string_view name = answer.substr(0, blank);
    for (const auto& [kind, known] : kKinds)
        if (blank != std::string_view::npos && name == known)
            return platform::Error{kind,
                                   QString::fromStdString(std::string(answer.substr(blank + 1)))};
    return platform::Error{Failure::Other, QString::fromStdString(std::string(answer))};
}

}  // namespace service
