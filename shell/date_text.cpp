/*
 * Formats dates and times as text, and reads the date out of an engine log stamp. stampDate splits
 * the stamp at single spaces into five fields, turns the month field into two digits through
 * monthNumber, and joins year, month and day with the Chinese unit characters. A day padded with a
 * space is read from fixed positions instead.
 */
#include "shell/date_text.h"

#include <array>

namespace shell {

QString dateText(const QDate& date) {
    // The year is zero-padded to four digits, and the month and day to two: 7 May 2020 gives 2020,
    // 05 and 07.
    return QStringLiteral("%1年%2月%3日")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// "H" writes the hour without a leading zero, so 09:05:07 comes out as "9:05:07".
QString timeText(const QTime& time) { return time.toString(QStringLiteral("H:mm:ss")); }

QStringView monthNumber(QStringView name, editions::MonthNames months) {
    struct Entry {
        QStringView name;
        QStringView number;
    };
    static constexpr std::array<Entry, 12> kShort{{{u"Jan", u"01"},
                                                   {u"Feb", u"02"},
                                                   {u"Mar", u"03"},
                                                   {u"Apr", u"04"},
                                                   {u"May", u"05"},
                                                   {u"Jun", u"06"},
                                                   {u"Jul", u"07"},
                                                   {u"Aug", u"08"},
                                                   {u"Sep", u"09"},
                                                   {u"Oct", u"10"},
                                                   {u"Nov", u"11"},
                                                   {u"Dec", u"12"}}};
    static constexpr std::array<Entry, 3> kLong{
        {{u"June", u"06"}, {u"July", u"07"}, {u"Sept", u"09"}}};
    // The short names are checked first, whatever the table choice.
    for (const Entry& entry : kShort)
        if (entry.name == name) return entry.number;
    // The long table of some builds: the engine still writes the short names,
    // so both spellings are taken.
    if (months == editions::MonthNames::Long)
        for (const Entry& entry : kLong)
            if (entry.name == name) return entry.number;
    // An unknown name gives an empty view, and stampDate appends nothing for the month.
    return {};
}

std::optional<QString> stampDate(QStringView stamp, editions::MonthNames months) {
    // Fields split at every single space, without building a list.
    std::array<QStringView, 5> fields;
    qsizetype start = 0;
    int count = 0;
    bool emptyField = false;
    // The loop runs to i == size, so the last field ends at the end of the stamp, and it stops
    // after five fields. "Thu Dec 10 12:34:56 2020" gives Thu, Dec, 10, 12:34:56 and 2020.
    for (qsizetype i = 0; i <= stamp.size() && count < 5; ++i) {
        if (i == stamp.size() || stamp[i] == u' ') {
            fields[count] = stamp.sliced(start, i - start);
            if (fields[count].isEmpty()) emptyField = true;
            ++count;
            start = i + 1;
        }
    }
    if (count < 5) return std::nullopt;
    QStringView year = fields[4];
    QString day = fields[2].toString();
    // "Thu Dec  3 12:34:56 2020" splits into Thu, Dec, "", 3 and 12:34:56, so the fifth field is
    // not the year. Positions 8-9 give " 3", which becomes "03", and positions 20-23 give "2020".
    if (emptyField && stamp.size() >= 24) {
        // Engines that pad the day with a space ("Dec  3"): the stamp has
        // fixed positions, day at 9-10 and year at 21-24.
        day = stamp.sliced(8, 2).toString().replace(u' ', u'0');
        year = stamp.sliced(20, 4);
    }
    QString result;
    result.reserve(16);
    result.append(year).append(u"年").append(monthNumber(fields[1], months)).append(u"月");
    result.append(day).append(u"日");
    return result;
}

}  // namespace shell
