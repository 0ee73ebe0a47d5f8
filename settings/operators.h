#pragma once

#include <QString>
#include <optional>

#include "platform/accounts.h"

namespace settings {

// The notice a console shows at start-up when it is installed by the package
// (in /opt/<deliverable>, with the operators' group <deliverable>) and its
// user is not an operator: what to run to become one. Nothing otherwise.
std::optional<QString> operatorNotice(const QString& deliverable, const QString& installDir,
                                      platform::Membership membership, const QString& user);

}  // namespace settings
