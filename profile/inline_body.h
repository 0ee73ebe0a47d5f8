// What goes between an inline block's tags of the file openvpn reads: the
// bytes of a file an option names, or of a block the operator wrote.
#pragma once

#include <QByteArray>

#include "platform/result.h"

namespace ovpn {

// Lines of a file that go between tags: each short enough for openvpn to
// read whole, no NUL, none that could end the block; a line feed at the end.
// Refused (Failure::Refused) with why in Chinese ("含有空字符（NUL）").
platform::Result<QByteArray> inlineText(QByteArray bytes);

// A binary file as base64 lines of 64 characters.
QByteArray base64Lines(const QByteArray& bytes);

// Whether a block holds nothing but base64 text.
bool isBase64Text(const QByteArray& body);

}  // namespace ovpn
