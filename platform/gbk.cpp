#include "gbk.h"

#include <QStringEncoder>

namespace platform {

QByteArray gbkBytes(QStringView text) {
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

}  // namespace platform
