// The one way protocol code writes and reads bytes: big-endian fields, and a reader that checks every length first.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstring>

namespace orvelan::protocol {

// Sizes and positions in a QByteArray as this Qt counts them: int on Qt 5, qsizetype on Qt 6.
using ByteCount = decltype(QByteArray().size());

class ByteWriter
{
public:
    explicit ByteWriter(int reserve = 0) { bytes.reserve(reserve); }
    void u8(quint8 value) { bytes.append(char(value)); }
    void u16(quint16 value) { append<quint16>(value); }
    void u32(quint32 value) { append<quint32>(value); }
    void i32(qint32 value) { append<qint32>(value); }
    void raw(const void* data, int size) { bytes.append(static_cast<const char*>(data), size); }
    void raw(const QByteArray& data) { bytes.append(data); }
    QByteArray bytes;

private:
    template <typename T> void append(T value)
    {
        uchar out[sizeof(T)];
        qToBigEndian<T>(value, out);
        bytes.append(reinterpret_cast<const char*>(out), int(sizeof(T)));
    }
};

// Reads only after checking that the bytes are there; a short read poisons the reader, and every later read gives 0.
class ByteReader
{
public:
    explicit ByteReader(const QByteArray& source) : bytes(source) {}
    bool ok() const { return good; }
    bool atEnd() const { return position == bytes.size(); }
    // All read, nothing short and nothing left over.
    bool complete() const { return good && atEnd(); }
    ByteCount remaining() const { return bytes.size() - position; }
    quint8 u8() { return have(1) ? quint8(bytes.at(position++)) : 0; }
    quint16 u16() { return take<quint16>(); }
    quint32 u32() { return take<quint32>(); }
    qint32 i32() { return take<qint32>(); }
    void raw(void* out, int size)
    {
        if (have(size)) {
            std::memcpy(out, bytes.constData() + position, size_t(size));
            position += size;
        }
    }
    QByteArray bytesOf(ByteCount size)
    {
        if (!have(size))
            return {};
        const QByteArray taken = bytes.mid(position, size);
        position += size;
        return taken;
    }

private:
    bool have(ByteCount size)
    {
        good = good && size >= 0 && bytes.size() - position >= size;
        return good;
    }
    template <typename T> T take()
    {
        if (!have(int(sizeof(T))))
            return T(0);
        const T value = qFromBigEndian<T>(reinterpret_cast<const uchar*>(bytes.constData()) + position);
        position += int(sizeof(T));
        return value;
    }

    const QByteArray& bytes;
    ByteCount position = 0;
    bool good = true;
};

} // namespace orvelan::protocol
