// Damaged streams: bytes flipped, cut short, lengths and counts enlarged,
// pictures whose PNG header claims a huge size. None may crash, allocate
// beyond the picture cap, or touch the open photograph; every refusal gives
// the format message (or the version message when the version was hit).

#include "../../workspace/tests/ShapeHostForTests.h"
#include "SavedProject.h"
#include "StateStoreForTests.h"
#include "files/FileHandler.h"
#include "files/ProjectStreamScan.h"
#include "shapes/Brushing.h"
#include "state/ForcedEdgeStrokes.h"
#include "testing/ScriptedPrompt.h"

#include <QTemporaryFile>
#include <QtEndian>
#include <gtest/gtest.h>
#include <random>

// Under AddressSanitizer an allocation above 512 MB is a failure, not a slow success.
extern "C" const char* __asan_default_options()
{
    // The sanitizer runtime calls this function by name at start-up; in an ordinary build nothing
    // does. With allocator_may_return_null=0 a request above the limit ends the program instead of
    // returning null, which the code might otherwise survive unnoticed.
    return "max_allocation_size_mb=512:allocator_may_return_null=0";
}

namespace {

// The CRC that PNG chunks carry, worked out bit by bit. Here 0 - (crc & 1) is a mask: all ones
// when the low bit is set, so the polynomial is mixed in, and zero otherwise. Empty input gives 0.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be widened
        // with ones and disturb the upper 24 bits.
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid stream of a state with forced edges and a brush patch.
QByteArray validStream()
{
    struct WithBrushPatch : StateStoreForTests {
        using StateStoreForTests::StateStoreForTests;
        // Adds one entry of type 2 in front of the three forced edges. Its bitmap gives the stream
        // a fourth picture, which PicturesClaimingAHugeSize relies on.
        QVariant saveState() override
        {
            ShapeHostForTests host({64, 48}, 2);
            host.setBrushSize(3);
            Brushing brushing(QColor(200, 10, 10, 128));
            brushing.startStroke(5, 5);
            brushing.strokeTo(40, 30);
            QVariantMap s = StateStoreForTests::saveState().toMap();
            QVariantList targets = s.value("arrowTargetList").toList();
            const QVariantMap region{{"smeg_", QVariantMap{{"isChecked_", true}}},
                                     {"blendage_", QVariantMap{{"bos_", QVariantMap()}}},
                                     {"isProtected_", false}};
            targets.prepend(QVariantMap{{"type", 2}, {"GmRegion", region}, {"brushing_", brushing.save()}});
            s.insert("arrowTargetList", targets);
            return s;
        }
    } store({64, 48}, 2, 0);
    store.addForcedEdge({{1, 1}, {30, 20}, {60, 2}}, 3);
    store.addForcedEdge({{4, 40}, {50, 44}}, 6);
    store.addForcedEdge({{10, 10}, {11, 30}}, 1);
    return savedProject(store);
}

// What one attempt left behind. After a refusal photographKept tells whether the store is
// unchanged; after a successful load it is simply true, so expectSafe() can test it in both cases.
struct Outcome {
    bool loaded = false;
    bool photographKept = false;
    QStringList messages;
};

// Start mode 0 replaces a 50 x 40 photograph; a hosted mode keeps the host's
// photograph, the one the stream was made from.
Outcome tryLoad(const QByteArray& bytes, int mode = 0)
{
    // A hosted mode needs the size validStream() uses, 64 x 48, or the fingerprint would not
    // match. The divisor of 4 differs from the stream's 2 either way.
    StateStoreForTests store(mode == 0 ? QSize(50, 40) : QSize(64, 48), 4, mode);
    const QImage photo = store.photo, status = store.status;
    ScriptedPrompt prompt;
    prompt.answerButton(QMessageBox::Ok);
    FileHandler handler(store);
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(bytes);
    file.seek(0);
    Outcome o;
    o.loaded = handler.loadProject(file);
    for (const auto& asked : prompt.asked()) o.messages << asked.text;
    if (o.loaded) {
        // what was restored must be usable: rasterise and stroke every edge
        ShapeHostForTests host(store.photo.size(), store.divisor);
        for (const auto& edge : store.edges) {
            // The results are dropped on purpose. The calls are there so that damaged points or
            // widths that passed the load cause a crash or a sanitizer report here.
            forcedEdgeRaster(*edge);
            edgeStroke(*edge, store.divisor);
        }
        o.photographKept = true;
    } else {
        // The pictures alone would not be enough: a store closed and then given the same
        // photograph would look the same, so the call counters are checked too.
        o.photographKept = store.photo == photo && store.status == status && store.closeCalls == 0 &&
                           store.restoreCalls == 0;
    }
    return o;
}

// Damage may still load, for example when only a coordinate changed, and then no message is
// allowed. A refusal must give exactly one message. The two flags permit a further text but do not
// demand it, because a change in the header can also lead to the format message or to a load.
void expectSafe(const Outcome& o, bool versionTouched, const char* what, int round, bool fingerprintTouched = false)
{
    ASSERT_TRUE(o.photographKept) << what << " round " << round;
    if (o.loaded) {
        ASSERT_TRUE(o.messages.isEmpty()) << what << " round " << round;
        return;
    }
    ASSERT_EQ(o.messages.size(), 1) << what << " round " << round;
    if (versionTouched && o.messages[0].startsWith("Cannot load unsupported version")) return;
    if (fingerprintTouched && o.messages[0].endsWith("because it was not created from the current image")) return;
    ASSERT_EQ(o.messages[0], kNotAStateMessage) << what << " round " << round;
}

// Gives the offset of each chunk type, not of the chunk: the length is in the four bytes before
// it, the width starts at +4 and the height at +8.
QList<qsizetype> pngHeaders(const QByteArray& bytes)
{
    QList<qsizetype> at;
    for (qsizetype i = bytes.indexOf("IHDR"); i >= 0; i = bytes.indexOf("IHDR", i + 4)) at << i;
    return at;
}

}  // namespace

// The control for the tests below. If the undamaged stream were refused, nearly all of them would
// pass without testing anything.
TEST(ProjectStreamMutation, TheValidStreamLoads)
{
    const Outcome o = tryLoad(validStream());
    EXPECT_TRUE(o.loaded);
    EXPECT_TRUE(o.messages.isEmpty());
}

TEST(ProjectStreamMutation, FlippedBytes)
{
    const QByteArray good = validStream();
    // A fixed seed gives the same damage on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937 random(1234);
    for (int round = 0; round < 600; ++round) {
        QByteArray bytes = good;
        const int flips = 1 + int(random() % 3);
        bool version = false;
        for (int i = 0; i < flips; ++i) {
            const qsizetype at = qsizetype(random() % quint32(bytes.size()));
            // The mask is between 1 and 255, so one flip does change its byte. Two flips may hit
            // the same place and cancel out, which leaves a good stream, and expectSafe() accepts
            // that.
            bytes[at] = char(quint8(bytes[at]) ^ quint8(1 + random() % 255));
            version |= at >= 4 && at < 8;
        }
        // A damaged fingerprint needs no flag here, since start mode 0 does not refuse a state for
        // being made from another photograph.
        expectSafe(tryLoad(bytes), version, "flip", round);
    }
}

TEST(ProjectStreamMutation, FlippedBytesInAHostedMode)
{
    const QByteArray good = validStream();
    ASSERT_TRUE(tryLoad(good, 1).loaded);
    std::mt19937 random(4321);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = good;
        const qsizetype at = qsizetype(random() % quint32(bytes.size()));
        bytes[at] = char(quint8(bytes[at]) ^ quint8(1 + random() % 255));
        // Offsets 4 to 7 are the version and 8 to 9 the fingerprint. In this mode a changed
        // fingerprint no longer matches the open photograph, so its own message is allowed.
        expectSafe(tryLoad(bytes, 1), at >= 4 && at < 8, "hosted flip", round, at >= 8 && at < 10);
    }
}

TEST(ProjectStreamMutation, CutShort)
{
    const QByteArray good = validStream();
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        // The length lies between 0 and one less than the full size, so at least one byte is
        // missing. A cut leaves the version word whole or incomplete but does not alter it, so
        // only the format message is expected.
        const qsizetype length = qsizetype(random() % quint32(good.size()));
        expectSafe(tryLoad(good.left(length)), false, "cut", round);
    }
}

TEST(ProjectStreamMutation, LengthsAndCountsEnlarged)
{
    const QByteArray good = validStream();
    // every 32-bit word that could be a count or a length
    QList<qsizetype> small;
    // Starts after the ten-byte header and moves one byte at a time, because the fields are not
    // aligned: the top-level count is at offset 15. Words that merely look like a count are picked
    // up too, which just adds more kinds of damage.
    for (qsizetype i = 10; i + 4 <= good.size(); ++i) {
        const quint32 v = qFromBigEndian<quint32>(good.constData() + i);
        if (v >= 1 && v <= 4096) small << i;
    }
    ASSERT_GT(small.size(), 50);
    // Besides the extremes, some values overflow when multiplied in 32 bits: 0x10000000 points of
    // 16 bytes come to exactly 2^32, which wraps to 0 and would slip past a simple length check.
    const quint32 large[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x40000000u, 0x10000000u, 0x01000000u, 0x00100000u};
    std::mt19937 random(7);
    for (int round = 0; round < 900; ++round) {
        QByteArray bytes = good;
        const qsizetype at = small[qsizetype(random() % quint32(small.size()))];
        const quint32 old = qFromBigEndian<quint32>(bytes.constData() + at);
        // Every third round takes an extreme value; the others multiply the old one by 2 to 1001.
        // The largest product is 4096 x 1001 = 4,100,096, so it does not overflow.
        const quint32 value = round % 3 == 0 ? large[random() % std::size(large)] : old * (2u + random() % 1000u);
        qToBigEndian(value, bytes.data() + at);
        expectSafe(tryLoad(bytes), false, "enlarged", round);
    }
}

TEST(ProjectStreamMutation, PicturesClaimingAHugeSize)
{
    const QByteArray good = validStream();
    const QList<qsizetype> headers = pngHeaders(good);
    ASSERT_GE(headers.size(), 4);  // photograph, cut-out, status, patch bitmap
    // The list is not only about size. 2000 x 2000 is a modest picture and 0 x 5 an empty one, yet
    // both must be refused, since neither agrees with the rest of the stream.
    const std::pair<quint32, quint32> sizes[] = {
        {60000, 60000}, {1u << 20, 1u << 20}, {0x7FFFFFFFu, 1}, {1, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu},
        {8000, 4000},   {2000, 2000},         {0, 5},
    };
    int round = 0;
    for (qsizetype at : headers) {
        for (const auto& [w, h] : sizes) {
            QByteArray bytes = good;
            qToBigEndian(w, bytes.data() + at + 4);
            qToBigEndian(h, bytes.data() + at + 8);
            // The CRC covers the type and the 13 data bytes, 17 in all, and is stored straight
            // after them. Without a matching one a picture could be refused for its checksum, and
            // the size check would go untested.
            qToBigEndian(crc32(bytes.mid(at, 17)), bytes.data() + at + 17);  // a valid chunk CRC
            const Outcome o = tryLoad(bytes);
            EXPECT_FALSE(o.loaded) << w << " x " << h;
            expectSafe(o, false, "huge picture", round++);
        }
    }
}

TEST(ProjectStreamScan, RefusesWhatQtsReaderWouldTrust)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Builds values by hand in the stream's layout: a big-endian type number, one byte for the
    // null flag, then the contents.
    auto be = [](quint32 v) {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    };
    QByteArray deep;
    // Each level is a correct list with one item, and the innermost value is a plain int. The
    // depth is thus the only reason to refuse it; a recursive reader uses more stack with each
    // level.
    for (int i = 0; i < 200; ++i) deep += be(9) + QByteArray(1, 0) + be(1);
    deep += be(2) + QByteArray(1, 0) + be(5);
    // The large counts have no data behind them, so they must be checked against the bytes that
    // are left before anything is reserved. The type names include their closing zero byte:
    // "QPolygonF" has nine letters and a length of 10. A string is UTF-16, so three bytes cannot
    // be one.
    const Case cases[] = {
        {"list of four thousand million", be(9) + QByteArray(1, 0) + be(0xFFFFFFFF)},
        {"polygon of a million points",
         be(127) + QByteArray(1, 0) + be(10) + QByteArray("QPolygonF", 10) + be(1000000)},
        {"unknown user type", be(127) + QByteArray(1, 0) + be(6) + QByteArray("QFont", 6) + be(0)},
        {"unknown type", be(64) + QByteArray(1, 0) + be(0)},
        {"string of odd length", be(10) + QByteArray(1, 0) + be(3) + "abc"},
        {"nesting 200 deep", deep},
        {"colour of an unknown spec", be(67) + QByteArray(1, 0) + QByteArray(1, 9) + QByteArray(10, 0)},
        {"picture that is not a PNG", be(70) + QByteArray(1, 0) + be(1) + QByteArray("GIF89a") + QByteArray(30, 0)},
    };
    for (const Case& c : cases) {
        qsizetype pos = 0;
        EXPECT_FALSE(projectstream::scanVariant(c.bytes, pos)) << c.name;
        // A refused value leaves the position where it was, so the caller cannot go on from the
        // middle of it.
        EXPECT_EQ(pos, 0) << c.name;
    }
    // a plain int passes and is stepped over
    const QByteArray ok = be(2) + QByteArray(1, 0) + be(5) + "tail";
    qsizetype pos = 0;
    EXPECT_TRUE(projectstream::scanVariant(ok, pos));
    // Four bytes of type, one null flag and four of value make 9. The bytes after them belong to
    // whatever follows and are not an error.
    EXPECT_EQ(pos, 9);
}

// A masking state is judged as a whole before Qt's reader decodes it: what
// the reader would make of it stays within what a state can hold.
TEST(ProjectStreamScan, BoundsWhatTheReaderWouldMakeOfAState)
{
    auto be = [](quint32 v) {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    };
    // A key has no type number in front. Its length is counted in bytes, two for each character,
    // so "photo" starts with 10, followed by big-endian UTF-16.
    auto key = [&](const QString& k) {
        QByteArray b = be(quint32(k.size() * 2));
        for (QChar c : k) b += char(c.unicode() >> 8), b += char(c.unicode() & 0xFF);
        return b;
    };
    // The CRC is written as zero. Cases built from these chunks are still expected to pass, so the
    // scan does not compare checksums.
    auto chunk = [&](const char* type, const QByteArray& data) {
        return be(quint32(data.size())) + type + data + be(0);
    };
    // A picture value whose PNG claims the size and depth; its data is not looked at.
    auto picture = [&](quint32 side, quint8 bits, int textChunks = 0) {
        QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                         chunk("IHDR",
                               be(side) + be(side) + QByteArray(1, char(bits)) + QByteArray(1, 6) + QByteArray(3, 0));
        for (int i = 0; i < textChunks; ++i) png += chunk("zTXt", QByteArray("k\0\0x", 4));
        // Eight zero bytes are no real image data. That lets a case claim an enormous picture
        // without having to build one.
        png += chunk("IDAT", QByteArray(8, 0)) + chunk("IEND", {});
        return be(70) + QByteArray(1, 0) + be(1) + png;
    };
    auto map = [&](const QList<std::pair<QString, QByteArray>>& entries) {
        QByteArray b = be(8) + QByteArray(1, 0) + be(quint32(entries.size()));
        for (const auto& [k, v] : entries) b += key(k) + v;
        return b;
    };
    auto list = [&](quint32 n, const QByteArray& item) {
        QByteArray b = be(9) + QByteArray(1, 0) + be(n);
        for (quint32 i = 0; i < n; ++i) b += item;
        return b;
    };
    const QByteArray nullPicture = be(70) + QByteArray(1, 0) + be(0);
    const QByteArray anInt = be(2) + QByteArray(1, 0) + be(5);
    // One such picture has 12649 x 12649 = 159,997,201 pixels. Three of them pass and four do not,
    // so there is a limit on the pictures of a state together as well as on each one.
    const quint32 side = 12649;  // the largest square picture of the cap
    // The map and the list inside it count as values themselves. A list of values - 2 items
    // therefore reaches the limit exactly, and one item more goes over it.
    const quint32 values = quint32(projectstream::kMaxStateValues);
    const struct {
        const char* name;
        QByteArray bytes;
        bool passes;
    } cases[] = {
        {"a picture under a known key", map({{"photo", picture(side, 8)}}), true},
        {"a picture under another key", map({{"photo", anInt}, {"other", picture(16, 8)}}), false},
        {"a picture deep under another key", map({{"other", list(1, map({{"photo", picture(16, 8)}}))}}), false},
        {"no picture under another key", map({{"other", nullPicture}, {"more", anInt}}), true},
        {"16 bits a channel", map({{"photo", picture(16, 16)}}), false},
        {"three pictures of the cap", map({{"photo", list(3, picture(side, 8))}}), true},
        {"four pictures of the cap", map({{"photo", list(4, picture(side, 8))}}), false},
        {"a few text chunks", map({{"photo", picture(16, 8, 8)}}), true},
        {"a thousand text chunks", map({{"photo", picture(16, 8, 1000)}}), false},
        {"as many values as a state may have", map({{"photo", list(values - 2, anInt)}}), true},
        {"more values", map({{"photo", list(values - 1, anInt)}}), false},
        {"a list of pictures instead of a map", list(1, picture(side, 8)), false},
    };
    for (const auto& c : cases) {
        qsizetype pos = 0;
        // The last argument names the top-level keys that may hold pictures. A "photo" key deeper
        // down does not help if the top-level key is another one, but a null picture is allowed
        // anywhere because there is nothing to decode.
        EXPECT_EQ(projectstream::scanState(c.bytes, pos, {"photo"}), c.passes) << c.name;
        // A state that passes must be used up to its last byte, and a refused one leaves the
        // position at the start.
        EXPECT_EQ(pos, c.passes ? c.bytes.size() : 0) << c.name;
    }
}
