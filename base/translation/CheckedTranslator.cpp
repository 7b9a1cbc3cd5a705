/*
 * Finds a translation file, reads it into memory and checks its structure before QTranslator gets
 * it. loadChecked() picks the file and passes its bytes to isSoundTranslation(), which splits them
 * into sections and then follows the context chains and each message the hash table points to.
 * Walked remembers positions already proven good, so that chains sharing a tail are not walked
 * again. The bytes that passed stay in m_data, since the translator goes on reading them there.
 */
#include "translation/CheckedTranslator.h"

#include "fileio/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const uchar kMagic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                          0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};

// Section tags of the file and record tags of a message.
enum Section : uchar { Contexts = 0x2f, Hashes = 0x42, Messages = 0x69, NumerusRules = 0x88, Dependencies = 0x96 };
enum Record : uchar { End = 1, Translation = 3, Obsolete1 = 5, SourceText = 6, Context = 7, Comment = 8 };

// Numbers in the file are big-endian; putting them together byte by byte works at any alignment
// and on any host.
quint32 read32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}
quint16 read16(const uchar* p)
{
    return quint16(p[0] << 8 | p[1]);
}

// A view of one section inside the file's bytes; it owns nothing and is valid only while they are.
struct Block {
    const uchar* data = nullptr;
    quint32 length = 0;
    bool present = false;
};

// Positions of a block already known to start a well-formed chain of
// records; each position is walked at most once over all entry points.
class Walked {
public:
    // The extra slot stands for the position just past the block. It is never marked, so a chain
    // that arrives there is not taken for a good one.
    explicit Walked(quint32 length) : m_good(length + 1, false) {}
    bool good(quint32 at) const { return at < m_good.size() && m_good[at]; }
    void mark(const std::vector<quint32>& positions)
    {
        for (quint32 p : positions) m_good[p] = true;
    }

private:
    std::vector<bool> m_good;
};

// A message from its offset: records up to the end record, every length
// inside the messages block.
bool soundMessage(const Block& messages, quint32 at, Walked& walked)
{
    std::vector<quint32> path;
    const quint32 end = messages.length;
    // 64 bits wide, so that adding a 32-bit length from the file cannot wrap round and pass the
    // bounds checks.
    quint64 m = at;
    // Reaching a position marked good ends the walk: the rest from there is known to be well
    // formed.
    while (!walked.good(quint32(m))) {
        if (m >= end) return false;  // no end record
        path.push_back(quint32(m));
        const uchar tag = messages.data[m++];
        if (tag == End) break;
        if (tag == Obsolete1) {
            // These four bytes are skipped without a look; if they run past the end, the check at
            // the top of the loop refuses the message.
            m += 4;
            continue;
        }
        if (tag != Translation && tag != SourceText && tag != Context && tag != Comment) return false;
        if (m + 4 > end) return false;
        const quint32 length = read32(messages.data + m);
        m += 4;
        if (tag == Translation && length == 0xffffffffu) continue;  // a null translation
        // Translations are UTF-16 text, two bytes to a unit, so an odd length cannot be right.
        if (tag == Translation && length % 2 != 0) return false;
        // The comment's first byte is looked at even when it is empty.
        if (m + length + (tag == Comment && length == 0 ? 1 : 0) > end) return false;
        m += length;
    }
    // Marked only once the chain has reached its end; the failing returns above leave no position
    // of it marked.
    walked.mark(path);
    return true;
}

// The table is a 16-bit slot count, that many 16-bit offsets, then a pool of names. Offsets count
// in steps of two bytes from the pool: with 3 slots the pool starts at 2 + 6 = 8, and offset 5
// leads to byte 8 + 10 = 18. A chain there is a run of length-prefixed names closed by a zero
// length.
bool soundContexts(const Block& contexts, QString& why)
{
    if (contexts.length < 2) return why = QStringLiteral("context table too short"), false;
    const quint32 size = read16(contexts.data);
    if (size == 0) return why = QStringLiteral("empty context table"), false;
    const quint64 pool = 2 + 2 * quint64(size);
    if (pool > contexts.length) return why = QStringLiteral("context table beyond its section"), false;
    Walked walked(contexts.length);
    for (quint32 g = 0; g < size; ++g) {
        const quint32 offset = read16(contexts.data + 2 + 2 * g);
        // Zero marks a slot without a chain.
        if (offset == 0) continue;
        quint64 c = pool + 2 * quint64(offset);
        std::vector<quint32> path;
        // The clamp keeps the cast to 32 bits from cutting a large position down to one that
        // happens to be good.
        while (!walked.good(quint32(std::min<quint64>(c, contexts.length)))) {
            if (c >= contexts.length) return why = QStringLiteral("context chain beyond its section"), false;
            path.push_back(quint32(c));
            const quint8 length = contexts.data[c++];
            if (length == 0) break;
            if (c + length > contexts.length) return why = QStringLiteral("context name beyond its section"), false;
            c += length;
        }
        walked.mark(path);
    }
    return true;
}

}  // namespace

bool isSoundTranslation(const QByteArray& bytes, QString* why)
{
    QString reason;
    auto refuse = [&](const QString& text) {
        if (why) *why = text;
        return false;
    };
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 16 || memcmp(data, kMagic, 16) != 0) return refuse(QStringLiteral("not a translation file"));
    if (size > kMaxTranslationBytes) return refuse(QStringLiteral("larger than %1 bytes").arg(kMaxTranslationBytes));

    // The sections, read the way the translator reads them.
    Block contexts, hashes, messages, rules;
    qint64 pos = 16;
    // A section header takes five bytes, a tag and a 32-bit length, and at least one byte must
    // follow it. With 30 bytes in all, a header may start at 24 but not at 25.
    while (pos < size - 5) {
        const uchar tag = data[pos];
        const quint32 length = read32(data + pos + 1);
        pos += 5;
        if (tag == 0 || length == 0) break;
        // pos is still below size here, so the difference is positive and can be compared
        // unsigned.
        if (quint64(length) > quint64(size - pos)) return refuse(QStringLiteral("section beyond the end of the file"));
        Block* block = tag == Contexts       ? &contexts
                       : tag == Hashes       ? &hashes
                       : tag == Messages     ? &messages
                       : tag == NumerusRules ? &rules
                                             : nullptr;
        if (tag == Dependencies) return refuse(QStringLiteral("depends on other files"));
        if (block) {
            if (block->present) return refuse(QStringLiteral("a section twice"));
            *block = Block{data + pos, length, true};
        }
        pos += length;
    }

    if (contexts.present && !soundContexts(contexts, reason)) return refuse(reason);
    // An entry is eight bytes, a hash and then the offset of its message. The remainder check lets
    // the loop below read whole entries only.
    if (hashes.length % 8 != 0) return refuse(QStringLiteral("hash table of %1 bytes").arg(hashes.length));
    // Shared by all entries, so a table with many offsets into one long chain does not cost a full
    // walk for each.
    Walked walked(messages.length);
    for (quint32 entry = 0; entry < hashes.length; entry += 8) {
        const quint32 offset = read32(hashes.data + entry + 4);
        // Without a messages section its length is 0, and this refuses any entry there is.
        if (offset >= messages.length || !soundMessage(messages, offset, walked))
            return refuse(QStringLiteral("malformed message at offset %1").arg(offset));
    }
    return true;
}

bool CheckedTranslator::loadChecked(const QString& baseName, const QString& folder, QString* refusal)
{
    QString prefix;
    if (QFileInfo(baseName).isRelative()) {
        prefix = folder;
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    }
    QString name = baseName;
    QFile file;
    QString path;
    for (;;) {
        // For "app_de_AT" the order is app_de_AT.qm, app_de_AT, app_de.qm, app_de, app.qm, app.
        for (const QString& candidate : {prefix + name + QStringLiteral(".qm"), prefix + name}) {
            if (openRegularFile(file, candidate)) {
                path = candidate;
                break;
            }
        }
        // The break above leaves only the inner loop; the open file tells that a candidate was
        // found.
        if (file.isOpen()) break;
        const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('_')), name.lastIndexOf(QLatin1Char('.')));
        // A separator at the very start does not count, as cutting there would leave an empty
        // name.
        if (cut <= 0) return false;
        name.truncate(cut);
    }

    // One byte more than allowed is asked for, so that a larger file shows itself by its size and
    // is refused instead of being cut off unnoticed.
    QByteArray data = file.read(kMaxTranslationBytes + 1);
    QString reason;
    if (!isSoundTranslation(data, &reason)) {
        if (refusal) *refusal = QStringLiteral("%1 refused: %2").arg(path, reason);
        return false;
    }
    // Stored before load(), because that overload keeps the pointer and does not copy the bytes;
    // they must live as long as the translation is in use.
    m_data = data;
    if (!load(reinterpret_cast<const uchar*>(m_data.constData()), int(m_data.size()), folder)) {
        m_data.clear();
        if (refusal) *refusal = QStringLiteral("%1 refused by the translator").arg(path);
        return false;
    }
    return true;
}
