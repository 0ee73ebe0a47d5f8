#pragma once

#include <QDate>
#include <QString>
#include <QStringView>
#include <QTime>
#include <optional>

#include "editions/profile.h"

namespace shell {

// "2020年05月07日" for 7 May 2020.
QString dateText(const QDate& date = QDate::currentDate());
// "9:05:07": hours without a leading zero, as the Chinese regional settings
// write the time.
QString timeText(const QTime& time = QTime::currentTime());

// The date of an engine log stamp such as "Thu Dec 10 12:34:56 2020" as
// "2020年12月10日"; nothing when the stamp has fewer than five fields.
// A space-padded day ("Dec  3") is read from its fixed positions.
std::optional<QString> stampDate(QStringView stamp,
                                 editions::MonthNames months = editions::MonthNames::Short);

// Two-digit month of a month name, empty when the table does not know it.
QStringView monthNumber(QStringView name, editions::MonthNames months);

}  // namespace shell
