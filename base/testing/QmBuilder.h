#pragma once
// Builds a small translation file (.qm) in the layout Qt's translator reads:
// the magic number, a context table, a hash table sorted by hash, and the
// messages, each a translation, its source text, comment and context and an
// end record. Tests mutate the result to make damaged files.

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <utility>

struct QmMessage {
    QByteArray context;
    QByteArray source;
    QByteArray comment;
    QString translation;
};

namespace qmbuilder {

inline quint32 elfHash(const QByteArray& text, quint32 h = 0)
{
    for (const char c : text) {
        h = (h << 4) + uchar(c);
        const quint32 g = h & 0xf0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

inline void put32(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline void put16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v));
}

inline void putRecord(QByteArray& out, char tag, const QByteArray& bytes)
{
    out.append(tag);
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

inline void putSection(QByteArray& out, char tag, const QByteArray& bytes)
{
    out.append(tag);
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

}  // namespace qmbuilder

inline QByteArray buildQm(const QList<QmMessage>& messages)
{
    using namespace qmbuilder;
    QByteArray messageBlock;
    QList<std::pair<quint32, quint32>> hashes;
    QList<QByteArray> contexts;
    for (const QmMessage& m : messages) {
        quint32 h = elfHash(m.comment, elfHash(m.source));
        if (!h) h = 1;
        hashes.append({h, quint32(messageBlock.size())});
        QByteArray utf16;
        for (const QChar c : m.translation) put16(utf16, c.unicode());
        putRecord(messageBlock, 3, utf16);
        putRecord(messageBlock, 6, m.source);
        putRecord(messageBlock, 8, m.comment);
        putRecord(messageBlock, 7, m.context);
        messageBlock.append(char(1));
        if (!contexts.contains(m.context)) contexts.append(m.context);
    }
    std::sort(hashes.begin(), hashes.end());
    QByteArray hashBlock;
    for (const auto& [h, offset] : hashes) {
        put32(hashBlock, h);
        put32(hashBlock, offset);
    }

    // The context table: buckets of 16-bit offsets (in units of two bytes)
    // into a pool of length-prefixed names, each bucket's list ending in 0.
    const quint16 buckets = 7;
    QList<QList<QByteArray>> byBucket(buckets);
    for (const QByteArray& c : contexts) {
        quint32 h = elfHash(c);
        if (!h) h = 1;
        byBucket[h % buckets].append(c);
    }
    QByteArray pool(2, '\0');  // offset 0 means an empty bucket
    QList<quint16> table(buckets, 0);
    for (int b = 0; b < buckets; ++b) {
        if (byBucket[b].isEmpty()) continue;
        table[b] = quint16(pool.size() / 2);
        for (const QByteArray& c : byBucket[b]) pool.append(char(c.size())).append(c);
        pool.append('\0');
        if (pool.size() % 2) pool.append('\0');
    }
    QByteArray contextBlock;
    put16(contextBlock, buckets);
    for (quint16 t : table) put16(contextBlock, t);
    contextBlock.append(pool);

    static const unsigned char magic[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                          0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    QByteArray file(reinterpret_cast<const char*>(magic), sizeof magic);
    putSection(file, 0x2f, contextBlock);
    putSection(file, 0x42, hashBlock);
    putSection(file, 0x69, messageBlock);
    return file;
}
