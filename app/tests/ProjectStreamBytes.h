#pragma once
// Writing a project stream byte by byte, the way a Qt 4.4 program wrote it:
// big-endian numbers, strings in UTF-16, user types by name (with the
// terminating zero), pictures as a marker and a PNG file.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPointF>
#include <QString>
#include <QtEndian>

class Qt44Bytes {
public:
    Qt44Bytes& u8(quint8 v)
    {
        m_bytes.append(char(v));
        return *this;
    }
    Qt44Bytes& u16(quint16 v)
    {
        char b[2];
        qToBigEndian(v, b);
        m_bytes.append(b, 2);
        return *this;
    }
    Qt44Bytes& u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    Qt44Bytes& f64(double v)
    {
        quint64 u;
        memcpy(&u, &v, 8);
        char b[8];
        qToBigEndian(u, b);
        m_bytes.append(b, 8);
        return *this;
    }
    Qt44Bytes& string(const QString& s)
    {
        u32(quint32(s.size() * 2));
        for (QChar c : s) u16(c.unicode());
        return *this;
    }
    // A variant's type and null flag.
    Qt44Bytes& type(quint32 t) { return u32(t).u8(0); }
    Qt44Bytes& key(const QString& k) { return string(k); }
    Qt44Bytes& intValue(int v) { return type(2).u32(quint32(v)); }
    Qt44Bytes& boolValue(bool v) { return type(1).u8(v ? 1 : 0); }
    Qt44Bytes& mapHeader(quint32 count) { return type(8).u32(count); }
    Qt44Bytes& listHeader(quint32 count) { return type(9).u32(count); }
    Qt44Bytes& userType(const char* name)
    {
        type(127);
        const quint32 n = quint32(strlen(name) + 1);
        u32(n);
        m_bytes.append(name, int(n));
        return *this;
    }
    Qt44Bytes& polygon(const QList<QPointF>& points)
    {
        userType("QPolygonF").u32(quint32(points.size()));
        for (const QPointF& p : points) f64(p.x()).f64(p.y());
        return *this;
    }
    Qt44Bytes& image(const QImage& image)
    {
        type(70).u32(1);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(image);
        m_bytes.append(png);
        return *this;
    }

    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};
