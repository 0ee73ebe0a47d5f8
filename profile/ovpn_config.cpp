#include "profile/ovpn_config.h"

#include <algorithm>

namespace ovpn {

namespace {

// C's isspace in the C locale, and openvpn's space(): NUL counts as a blank.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isSpaceOrNul(char c) { return c == '\0' || isBlank(c); }

// The detail starts with the line number ("第3行：引号没有闭合"), so a caller can put it straight after
// "配置文件". The hint asks for the line to be corrected.
platform::Error refusal(int line, const QString& why) {
    platform::Error error{platform::Failure::Refused,
                          QStringLiteral("第%1行：%2").arg(line).arg(why)};
    error.hint = QStringLiteral("请按 openvpn 的写法改正这一行后再启动。");
    return error;
}

// openvpn's parse_line(), state for state: blanks separate words; '#' or
// ';' where a word would start begins a comment; a word in double quotes
// ends at the next unescaped double quote, one in single quotes at the next
// single quote; a backslash outside single quotes takes the next character
// as it is, and may only stand before a backslash, a double quote or a
// blank. `line` holds its line feed, as openvpn's does.
platform::Result<QByteArrayList> words(QByteArrayView line, int number) {
    enum State { Initial, Quoted, Unquoted, Done, SingleQuoted };
    QByteArrayList found;
    QByteArray word;
    State state = Initial;
    bool backslash = false;
    // The loop runs one step past the end with `in` as NUL, so a word still open on a last line
    // without a line feed ends the same way a blank would end it.
    for (qsizetype i = 0;; ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        char out = 0;
        // A backslash only sets the flag and is never copied. The next character is then handled
        // with `backslash` true, so it cannot open or close a quote or end a word. Inside single
        // quotes a backslash is an ordinary character.
        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
        } else {
            if (state == Initial) {
                if (!isSpaceOrNul(in)) {
                    // This test ignores `backslash`, so a backslash followed by '#' where a word
                    // would start still begins a comment, and the loop stops with state Initial.
                    if (in == ';' || in == '#') break;
                    if (!backslash && in == '"')
                        state = Quoted;
                    else if (!backslash && in == '\'')
                        state = SingleQuoted;
                    else {
                        out = in;
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && isSpaceOrNul(in))
                    state = Done;
                else
                    out = in;
            } else if (state == Quoted) {
                if (!backslash && in == '"')
                    state = Done;
                else
                    out = in;
            } else if (state == SingleQuoted) {
                if (in == '\'')
                    state = Done;
                else
                    out = in;
            }
            // A finished word is pushed even when it is empty, so "" on a line gives an empty
            // argument.
            if (state == Done) {
                found << word;
                word.clear();
                state = Initial;
            }
            if (backslash && out && !(out == '\\' || out == '"' || isSpaceOrNul(out)))
                return refusal(number, QStringLiteral("反斜杠的用法不正确"));
            backslash = false;
        }
        // An `out` of 0 keeps nothing, so a NUL can never enter a word.
        if (out) word += out;
        if (in == '\0') break;
    }
    // The state is Initial unless the line ran out inside a quote or just after a backslash in a
    // word. For example, a last line "abc\" with no line feed: the NUL step only clears the flag,
    // and the word stays Unquoted.
    if (state == Quoted || state == SingleQuoted)
        return refusal(number, QStringLiteral("引号没有闭合"));
    if (state != Initial) return refusal(number, QStringLiteral("行尾的反斜杠后面没有字符"));
    // The directive counts as one of the words. Words in a comment are never counted, because the
    // loop stops at the comment.
    if (found.size() > kMaxWords)
        return refusal(number, QStringLiteral("一行超过%1个词").arg(kMaxWords));
    return found;
}

// Used both for tag names and for every directive name written: lower-case letters, digits and
// '-', not starting with '-'. So "tls-auth" passes, while "TLS" and "-x" do not.
bool isTagName(QByteArrayView name) {
    if (name.isEmpty()) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return name[0] != '-';
}

// The line without its line feed and one carriage return before it.
QByteArrayView bare(QByteArrayView line) {
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

QByteArrayView afterBlanks(QByteArrayView line) {
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    return line.sliced(i);
}

QString shown(QByteArrayView name) {
    return QString::fromUtf8(name.first(std::min<qsizetype>(name.size(), 64)).toByteArray());
}

// `lines` are views into the bytes read() was given. read() runs the reader before it returns,
// while those bytes still live.
struct Reader {
    QList<QByteArrayView> lines;  // each with its line feed, where it has one
    int firstNumber = 1;          // the number of lines[0] in the file

    int number(qsizetype index) const { return firstNumber + static_cast<int>(index); }

    // Lines [begin, end) into options; a <connection> block only outside
    // one (`inConnection` false).
    platform::Result<QList<Option>> run(qsizetype begin, qsizetype end, bool inConnection) const {
        QList<Option> options;
        for (qsizetype i = begin; i < end; ++i) {
            const auto tokens = words(lines[i], number(i));
            if (!tokens) return tokens.error();
            if (tokens->isEmpty()) continue;
            QByteArray first = tokens->front();
            // The "--" command-line spelling is accepted and dropped from the name.
            if (first.startsWith("--")) first.remove(0, 2);
            // Only a lone token <...> opens a block. "<ca> x" has two words, so it is kept as a
            // plain option named "<ca>", which write() later refuses as no plain word.
            if (tokens->size() == 1 && first.startsWith('<') && first.endsWith('>')) {
                const QByteArrayView inner = QByteArrayView(first).sliced(1, first.size() - 2);
                if (inner.startsWith('/'))
                    return refusal(
                        number(i),
                        QStringLiteral("结束标记“%1”前面没有对应的开始标记").arg(shown(first)));
                // Comparing the raw line with the token refuses anything around the tag: blanks,
                // quotes, a "--" prefix or a trailing comment. For example, "<ca>" in double
                // quotes tokenizes to <ca> but differs from its line.
                if (!isTagName(inner) || bare(lines[i]) != first)
                    return refusal(number(i),
                                   QStringLiteral("内嵌标记“%1”必须单独成行，前后不能有空白或引号")
                                       .arg(shown(first)));
                const QByteArray close = "</" + inner.toByteArray() + '>';
                qsizetype j = i + 1;
                // Only lines that start with this block's own end tag after blanks are looked at.
                // The first one closes the block, and an indented one is refused, not skipped.
                for (; j < end; ++j) {
                    const QByteArrayView rest = afterBlanks(lines[j]);
                    if (!rest.startsWith(close)) continue;
                    if (bare(lines[j]) != close)
                        return refusal(
                            number(j),
                            QStringLiteral("结束标记“%1”必须单独成行，前后不能有空白或其他字符")
                                .arg(shown(close)));
                    break;
                }
                // Inside a <connection>, `end` is the connection's end tag, so an inner block
                // cannot run past it.
                if (j >= end)
                    return refusal(number(i),
                                   QStringLiteral("内嵌块“%1”没有结束标记").arg(shown(first)));
                Option option;
                option.line = number(i);
                option.name = inner.toByteArray();
                option.inlined = true;
                // The connection's lines are parsed again with inConnection true, which refuses a
                // nested <connection>. The recursion therefore goes only one level deep.
                if (option.name == "connection") {
                    if (inConnection)
                        return refusal(number(i),
                                       QStringLiteral("<connection> 块里不能再有 <connection> 块"));
                    auto block = run(i + 1, j, true);
                    if (!block) return block.error();
                    option.block = std::move(*block);
                } else {
                    // Body lines are kept byte for byte, carriage returns and leading blanks
                    // included.
                    for (qsizetype k = i + 1; k < j; ++k) option.body += lines[k];
                    if (!option.body.isEmpty() && !option.body.endsWith('\n')) option.body += '\n';
                }
                options << option;
                // This jumps to the end tag; the loop's ++i then moves to the line after it.
                i = j;
                continue;
            }
            Option option;
            option.line = number(i);
            option.name = first;
            option.args = tokens->mid(1);
            options << option;
        }
        return options;
    }
};

bool writableArgument(QByteArrayView arg) {
    for (const char c : arg) {
        const auto byte = static_cast<unsigned char>(c);
        // Any byte below 0x20, or 0x7f, is refused, tab and line feed included. Bytes 0x80 and
        // above pass.
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

platform::Result<void> writeOption(const Option& option, QByteArray& out) {
    // Every directive name must be a plain word, not only tag names, so no written name can open a
    // block or begin a comment.
    if (!isTagName(option.name))
        return platform::Result<void>::failure(
            platform::Failure::Refused,
            QStringLiteral("指令名“%1”不是一个普通的词").arg(shown(option.name)));
    if (option.isConnection()) {
        out += "<connection>\n";
        for (const Option& inner : option.block) {
            // read() never yields a nested <connection>; this test refuses one in a Config built
            // by hand.
            if (inner.isConnection())
                return platform::Result<void>::failure(
                    platform::Failure::Refused,
                    QStringLiteral("<connection> 块里不能再有 <connection> 块"));
            if (auto written = writeOption(inner, out); !written) return written;
        }
        out += "</connection>\n";
        return {};
    }
    if (option.inlined) {
        const QByteArray close = "</" + option.name + ">\n";
        out += '<' + option.name + ">\n";
        if (option.body.contains('\0'))
            return platform::Result<void>::failure(
                platform::Failure::Refused,
                QStringLiteral("“%1”的内容含有空字符").arg(shown(option.name)));
        // This check also makes every line the loop below finds end in a line feed, so indexOf
        // never returns -1 there.
        if (!option.body.isEmpty() && !option.body.endsWith('\n'))
            return platform::Result<void>::failure(
                platform::Failure::Refused,
                QStringLiteral("“%1”的内容不以换行结束").arg(shown(option.name)));
        for (QByteArrayView rest(option.body); !rest.isEmpty();) {
            const qsizetype end = rest.indexOf('\n');
            const QByteArrayView line = rest.first(end);
            // A CR counts toward kMaxLine, the line feed does not. A line that starts with "</"
            // after blanks is refused whichever block it names, because openvpn could end the
            // block there.
            if (line.size() > kMaxLine || bodyLineMayEndBlock(line))
                return platform::Result<void>::failure(
                    platform::Failure::Refused,
                    QStringLiteral("“%1”的内容有一行太长或以“</”开头").arg(shown(option.name)));
            rest = rest.sliced(end + 1);
        }
        out += option.body;
        out += close;
        return {};
    }
    QByteArray line = option.name;
    for (const QByteArray& arg : option.args) {
        if (!writableArgument(arg))
            return platform::Result<void>::failure(
                platform::Failure::Refused,
                QStringLiteral("指令“%1”的参数含有控制字符").arg(shown(option.name)));
        // Every argument is double-quoted, an empty one too. Only a backslash and a double quote
        // get a backslash, and words() accepts both. For example, a"b\c is written as "a\"b\\c".
        QByteArray quoted = arg;
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        line += " \"" + quoted + '"';
    }
    // The check runs on the quoted line, so each escaped backslash or double quote adds a byte
    // toward kMaxLine.
    if (line.size() > kMaxLine)
        return platform::Result<void>::failure(
            platform::Failure::Refused,
            QStringLiteral("指令“%1”写出后超过%2字节").arg(shown(option.name)).arg(kMaxLine));
    out += line + '\n';
    return {};
}

}  // namespace

// Line numbers take part, so the same option read at different lines is unequal.
bool operator==(const Option& a, const Option& b) {
    return a.line == b.line && a.name == b.name && a.args == b.args && a.inlined == b.inlined &&
           a.body == b.body &&
           std::equal(a.block.begin(), a.block.end(), b.block.begin(), b.block.end());
}

bool operator==(const Config& a, const Config& b) {
    return std::equal(a.options.begin(), a.options.end(), b.options.begin(), b.options.end());
}

Config withoutLines(Config config) {
    for (Option& option : config.options) {
        // Blocks are one level deep, so clearing their entries reaches every option.
        option.line = 0;
        for (Option& inner : option.block) inner.line = 0;
    }
    return config;
}

bool bodyLineMayEndBlock(QByteArrayView line) { return afterBlanks(line).startsWith("</"); }

platform::Result<Config> read(const QByteArray& bytes) {
    Reader reader;
    int number = 1;
    // Each slice keeps its line feed; the last may have none. Empty input gives no lines and an
    // empty Config.
    for (qsizetype start = 0; start < bytes.size(); ++number) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        if (line.contains('\0')) return refusal(number, QStringLiteral("含有空字符（NUL）"));
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) line = line.sliced(3);
        // The limit counts a CR but not the line feed: 250 bytes plus "\n" pass, and 251 bytes do
        // not.
        if (line.size() - (line.endsWith('\n') ? 1 : 0) > kMaxLine)
            return refusal(number, QStringLiteral("一行超过%1字节").arg(kMaxLine));
        reader.lines << line;
        start = end;
    }
    auto options = reader.run(0, reader.lines.size(), false);
    if (!options) return options.error();
    return Config{std::move(*options)};
}

platform::Result<QByteArray> write(const Config& config) {
    QByteArray out;
    for (const Option& option : config.options)
        if (auto written = writeOption(option, out); !written) return written.error();
    return out;
}

}  // namespace ovpn
