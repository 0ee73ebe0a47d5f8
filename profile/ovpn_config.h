// An openvpn configuration file read into (directive, arguments) with
// openvpn 2.6's own rules, and written back in one canonical spelling.
//
// The reader takes only what it reads exactly as openvpn would, and refuses
// every spelling where the two could part: a NUL byte (openvpn goes on
// behind it), a line of 255 bytes or more (openvpn reads 256-byte pieces and
// parses the rest as a line of its own), more than 16 words on a line (the
// rest is dropped), an inline tag that is not alone on its line, an end tag
// with anything before or after it (openvpn ends the block at any line that
// starts with it after blanks), and a block that is not closed or sits in
// another <connection>.
//
// The writer quotes every argument the same way and puts each inline body
// between its tags; what it writes reads back as exactly the same options.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include "platform/result.h"

namespace ovpn {

// The longest line the reader and the writer take, its line feed not
// counted: openvpn reads 256-byte pieces and refuses a line that fills one.
inline constexpr qsizetype kMaxLine = 250;
// openvpn takes at most this many words on a line, the directive included.
inline constexpr qsizetype kMaxWords = 16;

struct Option {
    int line = 0;  // 1-based: the directive's line, or the opening tag's
    QByteArray name;
    QByteArrayList args;
    // <name> ... </name>: the body's lines, each with its line feed.
    bool inlined = false;
    QByteArray body;
    // A <connection> block: its own options (none of them a block).
    QList<Option> block;
    bool isConnection() const { return inlined && name == "connection"; }
};
bool operator==(const Option& a, const Option& b);

struct Config {
    QList<Option> options;
};
bool operator==(const Config& a, const Config& b);

// Reads a whole file. A failure is Failure::Refused; its detail names the
// line and the reason, in Chinese ("第3行：含有空字符（NUL）").
platform::Result<Config> read(const QByteArray& bytes);

// The canonical text: one option a line, `name "arg" "arg"` (a backslash
// and a double quote escaped), inline bodies between their tags, LF ends.
// Refused (Failure::Refused, detail in Chinese) when an option cannot be
// written so that it reads back the same: a name that is no plain word, an
// argument with a control character, a body line that is too long, holds a
// NUL or would end the block.
platform::Result<QByteArray> write(const Config& config);

// The same options with every line number 0: for comparing what was read
// from one file with what was read from another.
Config withoutLines(Config config);

// Whether openvpn could take a body line for the end of a block: after
// blanks it starts with "</".
bool bodyLineMayEndBlock(QByteArrayView line);

}  // namespace ovpn
