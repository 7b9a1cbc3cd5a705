// Translation files are checked before the translator reads them: a damaged
// or crafted file is refused whole, a sound one translates.

#include "testing/QmBuilder.h"
#include "testing/TestEnvironment.h"
#include "translation/CheckedTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const QList<QmMessage> kMessages = {
    {"SnSourceImage", "Sorry - could not open file %1", "%1 is filename", u"Datei %1 konnte nicht geöffnet werden"_qs},
    {"FileHandler", "Open", "", "Öffnen"},
    {"FileHandler", "Unsaved changes", "", "Ungespeicherte Änderungen"},
    {"SnMainWindow", "Problem Reports Detected", "", "Problemberichte gefunden"},
};

// The bytes between two inaccessible pages, ending right at the second: a
// read outside them faults, in every build.
class GuardedBytes {
public:
    explicit GuardedBytes(const QByteArray& bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t inner = (size_t(bytes.size()) + page - 1) / page * page;
        m_length = inner + 2 * page;
        m_map = static_cast<uchar*>(mmap(nullptr, m_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_map + page, inner, PROT_READ | PROT_WRITE);
        m_data = m_map + page + inner - size_t(bytes.size());
        memcpy(m_data, bytes.constData(), size_t(bytes.size()));
    }
    ~GuardedBytes() { munmap(m_map, m_length); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const uchar* data() const { return m_data; }

private:
    uchar* m_map = nullptr;
    uchar* m_data = nullptr;
    size_t m_length = 0;
};

// Looks up every message (and some that are not there) through a translator
// over exactly these bytes, with and without a count.
void translateEverything(const QByteArray& bytes)
{
    const GuardedBytes guarded(bytes);
    QTranslator translator;
    if (!translator.load(guarded.data(), int(bytes.size()))) return;
    for (const QmMessage& m : kMessages) {
        for (int n : {-1, 0, 1, 2, 5, 21}) {
            translator.translate(m.context.constData(), m.source.constData(), m.comment.constData(), n);
            translator.translate(m.context.constData(), m.source.constData(), "other", n);
        }
    }
    translator.translate("Unknown", "Nothing", nullptr, -1);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(TranslationFile, ASoundFileIsAcceptedAndTranslates)
{
    const QByteArray qm = buildQm(kMessages);
    QString why;
    EXPECT_TRUE(isSoundTranslation(qm, &why)) << why.toStdString();

    QTemporaryDir dir(TestEnvironment::root() + "/qm-XXXXXX");
    writeFile(dir.filePath("Tessaly_de.qm"), qm);
    // Qt's search: "Tessaly_de_AT" is not there, "Tessaly_de" is.
    CheckedTranslator translator;
    QString refusal;
    ASSERT_TRUE(translator.loadChecked("Tessaly_de_AT", dir.path(), &refusal)) << refusal.toStdString();
    EXPECT_TRUE(refusal.isEmpty());
    for (const QmMessage& m : kMessages)
        EXPECT_EQ(translator.translate(m.context.constData(), m.source.constData(), m.comment.constData()),
                  m.translation);
    EXPECT_TRUE(translator.translate("FileHandler", "Close", nullptr).isNull());

    // The magic number alone is an empty translation.
    EXPECT_TRUE(isSoundTranslation(qm.left(16)));
    CheckedTranslator none;
    EXPECT_FALSE(none.loadChecked("Missing_de", dir.path(), &refusal));
    EXPECT_TRUE(refusal.isEmpty());
}

TEST(TranslationFile, CraftedFilesAreRefused)
{
    const QByteArray qm = buildQm(kMessages);
    const int contexts = 16 + 5;  // the context table's first byte
    const int hashes = contexts + int(qFromBigEndian<quint32>(qm.constData() + 17)) + 5;
    const int messages = hashes + int(qFromBigEndian<quint32>(qm.constData() + hashes - 4)) + 5;
    auto set32 = [](QByteArray& b, int at, quint32 v) {
        b[at] = char(v >> 24), b[at + 1] = char(v >> 16), b[at + 2] = char(v >> 8), b[at + 3] = char(v);
    };
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        // clang-format off
        {"an empty context table", [&](QByteArray& b) { b[contexts] = 0, b[contexts + 1] = 0; }},
        {"a context bucket beyond the table", [&](QByteArray& b) {
             for (int i = 0; i < 7; ++i) b[contexts + 2 + 2 * i] = char(0x7f), b[contexts + 3 + 2 * i] = char(0xff);
         }},
        {"a message offset beyond the messages", [&](QByteArray& b) { set32(b, hashes + 4, 0x7fffffff); }},
        {"a translation longer than the messages", [&](QByteArray& b) { set32(b, messages + 1, 0x7ffffff0); }},
        {"an odd translation length", [&](QByteArray& b) { set32(b, messages + 1, 3); }},
        {"a section longer than the file", [&](QByteArray& b) { set32(b, messages - 4, 0x10000); }},
        {"a hash table of a broken entry", [&](QByteArray& b) { set32(b, hashes - 4, 12); }},
        {"an unknown record", [&](QByteArray& b) { b[messages] = char(0x42); }},
        {"a message without an end", [&](QByteArray& b) { b.chop(1); set32(b, messages - 4, quint32(b.size() - messages)); }},
        {"a dependency", [&](QByteArray& b) { b.append(char(0x96)); b.append("\0\0\0\x04\0\0\0\0", 8); }},
        {"a second message section", [&](QByteArray& b) { b.append(b.mid(messages - 5)); }},
        {"no magic number", [&](QByteArray& b) { b[0] = 'X'; }},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = qm;
        c.damage(damaged);
        QString why;
        EXPECT_FALSE(isSoundTranslation(damaged, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

// Mutated files, as a fuzzer makes them: whatever the check lets through
// translates without reading outside the file (the file sits between
// inaccessible pages, so any stray read faults).
TEST(TranslationFile, WhatPassesTheCheckNeverReadsOutsideTheFile)
{
    const QByteArray qm = buildQm(kMessages);
    std::mt19937 random(40);
    int accepted = 0;
    for (int round = 0; round < 600; ++round) {
        QByteArray mutated = qm;
        std::uniform_int_distribution<int> at(16, int(mutated.size()) - 1);
        switch (round % 4) {
        case 0:  // a few bytes changed
            for (int i = 0; i < 1 + round % 3; ++i) mutated[at(random)] = char(random());
            break;
        case 1: {  // a word overwritten with a telling value
            const quint32 values[] = {0, 1, 2, 0xffffffffu, 0x7fffffffu, quint32(mutated.size()), 0x10000u, 7};
            const int p = std::min(at(random), int(mutated.size()) - 4);
            const quint32 v = values[random() % 8];
            for (int i = 0; i < 4; ++i) mutated[p + i] = char(v >> (24 - 8 * i));
            break;
        }
        case 2:  // cut short
            mutated.truncate(at(random));
            break;
        default:  // a bit flipped
            mutated[at(random)] = char(mutated[at(random)] ^ (1 << (random() % 8)));
            break;
        }
        if (!isSoundTranslation(mutated)) continue;
        ++accepted;
        translateEverything(mutated);
    }
    // Mutations in the texts themselves keep a file sound: the lookups ran.
    EXPECT_GT(accepted, 0);
}
