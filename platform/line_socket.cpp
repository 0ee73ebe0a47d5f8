/*
 * Splits received bytes into lines and runs the client end of a line connection over a
 * QLocalSocket. LocalLineChannel feeds each chunk it reads to its LineSplitter, which calls back
 * once per complete line. active_ covers the span from connectTo() until ended() has emitted
 * disconnected() once. Both of these clear the splitter, so a partial line never carries over to
 * the next connection.
 */
#include "platform/line_socket.h"

#include <sys/socket.h>

#include <QPointer>

namespace platform {

void LineSplitter::feed(QByteArrayView bytes, const std::function<bool(const QByteArray&)>& line) {
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        // part is the bytes up to the next LF, or up to the end of the chunk when there is none.
        // It is added to whatever earlier chunks left in buffer_.
        const QByteArrayView part = bytes.sliced(from, (lf < 0 ? bytes.size() : lf) - from);
        if (!discarding_) {
            // One byte more than the limit leaves room for a CR before the LF.
            if (buffer_.size() + part.size() > maxLine_ + 1) {
                // From here the rest of the line is skipped up to its LF and nothing more is
                // stored. For example, with maxLine_ 4096, a 4098-byte part switches to
                // discarding.
                discarding_ = true;
                buffer_.clear();
            } else {
                buffer_.append(part);
            }
        }
        // Without an LF the part stays in buffer_ for the next feed().
        if (lf < 0) return;
        from = lf + 1;
        // The LF that ends a discarded line only resets the state; no callback is made for it.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        QByteArray complete = std::exchange(buffer_, QByteArray());
        if (complete.endsWith('\r')) complete.chop(1);
        // A line that fit only through the spare byte but had no CR is dropped here; for example,
        // 4097 bytes with maxLine_ 4096.
        if (complete.size() > maxLine_) continue;
        if (!line(complete)) return;
    }
}

void LineSplitter::clear() {
    buffer_.clear();
    discarding_ = false;
}

namespace {
// Bounds what the socket keeps unread; reading resumes once it is drained.
constexpr qint64 kReadBuffer = qint64{256} * 1024;
}  // namespace

LocalLineChannel::LocalLineChannel(QObject* parent) : LineChannel(parent) {
    socket_.setReadBufferSize(kReadBuffer);
    QObject::connect(&socket_, &QLocalSocket::connected, this, [this] { Q_EMIT connected(); });
    QObject::connect(&socket_, &QLocalSocket::readyRead, this, &LocalLineChannel::readAvailable);
    QObject::connect(&socket_, &QLocalSocket::disconnected, this, &LocalLineChannel::ended);
    QObject::connect(&socket_, &QLocalSocket::errorOccurred, this,
                     [this](QLocalSocket::LocalSocketError) {
                         // A failed attempt ends here; a broken connection
                         // ends with disconnected() as well.
                         if (socket_.state() == QLocalSocket::UnconnectedState) ended();
                     });
}

LocalLineChannel::~LocalLineChannel() {
    socket_.disconnect(this);
    socket_.abort();
}

void LocalLineChannel::connectTo(const QString& path) {
    // close() emits disconnected() for the earlier attempt before the new one starts.
    if (active_) close();
    splitter_.clear();
    active_ = true;
    socket_.connectToServer(path, QIODevice::ReadWrite);
}

void LocalLineChannel::close() {
    if (!active_) return;
    socket_.abort();
    ended();
}

bool LocalLineChannel::isConnected() const {
    return socket_.state() == QLocalSocket::ConnectedState;
}

Result<void> LocalLineChannel::sendLine(const QByteArray& line) {
    if (line.contains('\n') || line.contains('\r'))
        return Result<void>::failure(Failure::Refused, QStringLiteral("line break in a line"));
    if (!isConnected() || socket_.write(line + '\n') != line.size() + 1)
        return Result<void>::failure(Failure::NotConnected, socket_.errorString());
    return Result<void>::success();
}

std::optional<uid_t> LocalLineChannel::peerUser() const {
    if (!isConnected()) return std::nullopt;
    const auto fd = static_cast<int>(socket_.socketDescriptor());
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

void LocalLineChannel::readAvailable() {
    QPointer<LocalLineChannel> alive(this);
    char chunk[16 * 1024];
    // The loop ends as soon as a handler deletes or closes the channel; the QPointer notices the
    // deletion.
    while (alive && active_ && socket_.bytesAvailable() > 0) {
        const qint64 got = socket_.read(chunk, sizeof chunk);
        if (got <= 0) break;
        splitter_.feed(QByteArrayView(chunk, got), [&](const QByteArray& line) {
            Q_EMIT lineReceived(line);
            return alive && active_;
        });
    }
}

void LocalLineChannel::ended() {
    if (!active_) return;
    active_ = false;
    splitter_.clear();
    Q_EMIT disconnected();
}

}  // namespace platform
