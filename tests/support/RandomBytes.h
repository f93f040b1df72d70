#pragma once
// Random bytes from a seed: the same seed gives the same bytes. Deflate gains
// nothing on them, so an archive of them is as large as they are.

#include <QByteArray>
#include <QRandomGenerator>

#include <cstring>

namespace kw::test {

inline QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qsizetype words = size / 4;
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    const quint32 tail = generator.generate();
    std::memcpy(bytes.data() + words * 4, &tail, std::size_t(size - words * 4));
    return bytes;
}

}  // namespace kw::test
