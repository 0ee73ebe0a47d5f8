#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/result.h"

namespace fuzz {

// A scratch file in shared memory, rewritten for every input.
inline QString scratch(const char* name) {
    static const QString dir = [] {
        char pattern[] = "/dev/shm/console-fuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        return QString::fromLatin1(made ? made : "/tmp");
    }();
    return dir + u'/' + QString::fromLatin1(name);
}

inline void put(const QString& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.toLocal8Bit().constData(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

// A broken property is a finding, like a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Text read from outside may hold what GBK cannot (a byte sequence that
// decoded to U+FFFD): the only reason a writer may refuse it, and then the
// file must be as it was. True when the write happened.
inline bool writtenOrRefused(const platform::Result<void>& result, const QString& path,
                             const QByteArray& before) {
    if (result) return true;
    FUZZ_CHECK(result.why() == platform::Failure::NotEncodable);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == before);
    return false;
}

inline QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace fuzz
