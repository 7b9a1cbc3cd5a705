/*
 * Saves masking states to bytes, loads them through a FileHandler on a temporary file, and checks
 * the bytes, the restored state and the messages shown. The usual path is that one
 * StateStoreForTests is saved, the bytes may be altered, and load() feeds them to a second store
 * whose photograph, status and call counters tell what the load did. The stream is a ten-byte
 * header (magic, version, fingerprint) followed by one variant that holds a map. The tests hold
 * loading to an order: bad input is refused first, then the open photograph is closed, then the
 * new state is restored.
 */
#include "../../workspace/tests/EngineSceneForTests.h"
#include "ProjectStreamBytes.h"
#include "SavedProject.h"
#include "StateStoreForTests.h"
#include "files/FileHandler.h"
#include "files/ProjectStreamScan.h"
#include "files/ProjectStreamWriter.h"
#include "shapes/StateMetaTypes.h"
#include "state/ForcedEdgeStrokes.h"
#include "testing/ScriptedPrompt.h"
#include "testing/TestEnvironment.h"

#include <QBitmap>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// The message texts are compared for equality, so the double spaces, the blank lines and the
// trailing newline are part of what is expected.
const QString kFormat = QStringLiteral("File is not of the correct format \n");
const QString kVersion7 = QStringLiteral("Cannot load unsupported version 7 of  file \n");
const QString kNotFromImage = QStringLiteral(
    "Cannot load  file\n\n\n\nbecause it was not created from the current image");

QByteArray saved(StateStoreForTests& store)
{
    return savedProject(store);
}

// The outcome of one load. The questions are copied out here because the prompt that recorded them
// ends with load().
struct LoadResult {
    bool loaded = false;
    QList<ScriptedPrompt::Asked> asked;
};

LoadResult load(StateStoreForTests& store, const QByteArray& bytes)
{
    // The prompt has to exist and hold its answer before the handler runs, since a refusal puts up
    // a message during loadProject().
    ScriptedPrompt prompt;
    prompt.answerButton(QMessageBox::Ok);
    FileHandler handler(store);
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(bytes);
    // Writing leaves the position at the end of the file; without the seek the handler would read
    // nothing and refuse even good bytes.
    file.seek(0);
    LoadResult r;
    r.loaded = handler.loadProject(file);
    r.asked = prompt.asked();
    return r;
}

// Works on its own copy: data() detaches the shared array, so the caller's bytes stay as they
// were. The version is the big-endian word at offsets 4 to 7, so the input needs at least eight
// bytes.
QByteArray withVersion(QByteArray bytes, quint32 version)
{
    qToBigEndian(version, bytes.data() + 4);
    return bytes;
}

// The store's photograph and status as they were, and nothing closed or restored.
void expectUntouched(const StateStoreForTests& store, const QImage& photo, const QImage& status)
{
    EXPECT_EQ(store.photo, photo);
    EXPECT_EQ(store.status, status);
    EXPECT_EQ(store.closeCalls, 0);
    EXPECT_EQ(store.restoreCalls, 0);
}

void expectRefusedWith(const LoadResult& r, const QString& text)
{
    EXPECT_FALSE(r.loaded);
    // A failed ASSERT leaves this helper at once, which keeps the lines below from indexing an
    // empty list. The calling test carries on.
    ASSERT_EQ(r.asked.size(), 1);
    EXPECT_EQ(r.asked[0].kind, ScriptedPrompt::Asked::Message);
    EXPECT_EQ(r.asked[0].icon, QMessageBox::Warning);
    EXPECT_EQ(r.asked[0].title, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(r.asked[0].text, text);
}

// Compares index bytes, not colours. Rows are compared one at a time and only over the picture's
// width, because QImage pads each row to a multiple of four bytes: a 30 pixel row takes 32 bytes,
// and the last two mean nothing.
void expectSameStatusBytes(const QImage& a, const QImage& b)
{
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.format(), QImage::Format_Indexed8);
    ASSERT_EQ(b.format(), QImage::Format_Indexed8);
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())), 0) << "row " << y;
}

}  // namespace

TEST(ProjectStreamWriting, HeaderThenTheMap)
{
    StateStoreForTests store;
    const QByteArray bytes = saved(store);
    ASSERT_GT(bytes.size(), 15);
    // Four bytes of magic, 08 E1 16 02, then the version as a big-endian word, 0000000B, which is
    // 11.
    EXPECT_EQ(bytes.left(8).toHex(), QByteArray("08e116020000000b"));
    EXPECT_EQ(qFromBigEndian<quint16>(bytes.constData() + 8), store.photoFingerprint());
    // A picture must give something other than zero, because zero is what a store without a
    // photograph writes, as the end of this test shows.
    EXPECT_NE(store.photoFingerprint(), 0);
    // a variant of type 8 (map), not null, then its entry count
    EXPECT_EQ(bytes.mid(10, 5).toHex(), QByteArray("0000000800"));
    // The count follows four bytes of type and one null flag, so it starts at 10 + 4 + 1 = 15. The
    // seven entries are the top-level keys that AQt44StreamBuiltByteByByteLoads writes by hand.
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 15), 7u);

    StateStoreForTests empty;
    empty.photo = QImage();
    const QByteArray none = saved(empty);
    EXPECT_EQ(none.mid(8, 2).toHex(), QByteArray("0000"));
}

TEST(ProjectStreamWriting, EveryValueKindComesBackTheSame)
{
    registerStateMetaTypes();
    StateStoreForTests store({40, 30}, 1, 0);
    // A width of 13 is not a multiple of 8, so each row ends in a partly used byte and an error in
    // row packing would show.
    QBitmap bitmap(13, 7);
    // A new bitmap has undefined contents; clearing it makes the comparison at the end repeatable.
    bitmap.clear();
    {
        // The painter lives in its own block so that it has finished with the bitmap before the
        // bitmap is copied into the map.
        QPainter p(&bitmap);
        p.setPen(Qt::color1);
        p.drawLine(0, 0, 12, 6);
    }
    QPainterPath path(QPointF(1, 2));
    path.lineTo(30.5, 4);
    path.cubicTo(5, 6, 7, 8, 9.25, 10);
    path.closeSubpath();
    QVariantMap nested;
    nested.insert("string", QStringLiteral("Grüße, \"quoted\""));
    nested.insert("int", -123456);
    nested.insert("bool", true);
    nested.insert("double", 0.1);
    // Lists and maps are nested inside a list, so the encoding has to recurse and not just handle
    // one level.
    nested.insert("list", QVariantList{1, QStringLiteral("two"), QVariantList{3.5, false}, QVariantMap{{"k", 4}}});
    nested.insert("rect", QRectF(1.5, -2, 30, 40.25));
    nested.insert("point", QPointF(-7.125, 8));
    nested.insert("colour", QColor(10, 20, 30, 40));
    nested.insert("bitmap", bitmap);
    nested.insert("polygon", QVariant::fromValue(QPolygonF{{1, 2}, {3.5, 4}, {-5, 6}}));
    nested.insert("path", QVariant::fromValue(path));
    nested.insert("empty map", QVariantMap());
    nested.insert("empty list", QVariantList());
    // A null picture is a value of its own kind in the stream: it has no PNG data behind it, and
    // must still come back as a null QImage.
    nested.insert("null image", QImage());

    // Adds the test values to a complete, loadable state, since a bare map of kinds would be
    // refused for its missing entries. They go inside "imageSmeg_", whose extra key is carried
    // along.
    struct KindsStore : StateStoreForTests {
        using StateStoreForTests::StateStoreForTests;
        QVariant saveState() override
        {
            QVariantMap state = StateStoreForTests::saveState().toMap();
            QVariantMap smeg = state.value("imageSmeg_").toMap();
            smeg.insert("kinds", kinds);
            // toMap() returns copies, so the changed inner map must be put back into the outer
            // one, or the addition would be lost.
            state.insert("imageSmeg_", smeg);
            return state;
        }
        QVariantMap kinds;
    } kindsStore({40, 30}, 1, 0);
    kindsStore.kinds = nested;
    // Taken before loading, because the same store is both source and target here and the load
    // replaces its status picture.
    const QImage status = kindsStore.status;

    const LoadResult r = load(kindsStore, saved(kindsStore));
    ASSERT_TRUE(r.loaded);
    EXPECT_TRUE(r.asked.isEmpty());
    const QVariantMap back = kindsStore.restored.value("imageSmeg_").toMap().value("kinds").toMap();
    // Comparing the keys first matters: value() on a missing key gives an invalid variant, which
    // would make the later checks harder to read.
    ASSERT_EQ(back.keys(), nested.keys());
    for (const char* key :
         {"string", "int", "bool", "double", "list", "rect", "point", "colour", "empty map", "empty list"}) {
        EXPECT_EQ(back.value(key), nested.value(key)) << key;
        // The type is checked apart from the value because QVariant compares numbers across types:
        // an int 1 equals a double 1.0.
        EXPECT_EQ(back.value(key).typeId(), nested.value(key).typeId()) << key;
    }
    EXPECT_EQ(back.value("polygon").value<QPolygonF>(), nested.value("polygon").value<QPolygonF>());
    EXPECT_EQ(back.value("path").value<QPainterPath>(), path);
    EXPECT_TRUE(back.value("null image").value<QImage>().isNull());
    // QBitmap has no comparison of its own, so both are turned into images and compared pixel by
    // pixel, which also leaves out the padding bits.
    const QImage bits = back.value("bitmap").value<QBitmap>().toImage();
    const QImage want = bitmap.toImage();
    ASSERT_EQ(bits.size(), want.size());
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) ASSERT_EQ(bits.pixelIndex(x, y), want.pixelIndex(x, y));

    // the status picture: every index byte and the 256-entry table
    const QImage restoredStatus = kindsStore.restored.value("statusArray_").value<QImage>();
    expectSameStatusBytes(restoredStatus, status);
    EXPECT_EQ(restoredStatus.colorTable(), status.colorTable());
    EXPECT_EQ(kindsStore.restored.value("resolution_").toInt(), 1);
}

TEST(ProjectStreamWriting, AStatusPictureWithAGreyTableKeepsItsBytes)
{
    StateStoreForTests store({40, 30}, 2, 0);
    QList<QRgb> grey(256);
    // The table runs backwards, so index and grey level differ: index 10 shows as grey 245. If the
    // picture came back as plain greyscale, its bytes would hold 245 where 10 was saved, and the
    // byte comparison would fail.
    for (int i = 0; i < 256; ++i) grey[i] = qRgb(255 - i, 255 - i, 255 - i);
    store.status.setColorTable(grey);
    const QImage status = store.status;
    ASSERT_TRUE(load(store, saved(store)).loaded);
    expectSameStatusBytes(store.status, status);
}

// A dropped photograph keeps its size: a camera's 6000 x 6000 pixels, whose
// 32-bit form is larger than Qt's own reading limit, come back whole.
TEST(ProjectStreamWriting, ACameraSizedPhotographComesBack)
{
    // The store starts small and both pictures are then replaced. At four bytes a pixel the new
    // photograph takes 6000 x 6000 x 4 = 144,000,000 bytes.
    StateStoreForTests store({16, 16}, 4, 0);
    store.photo = QImage(6000, 6000, QImage::Format_RGB32);
    store.photo.fill(qRgb(30, 90, 160));
    // The status picture has to have the working size for this photograph and divisor, because a
    // stream in which the two disagree is refused.
    store.status = StateStoreForTests::statusPictureFor(ShapeHost::workingSizeFor(store.photo.size(), 4));
    const QImage photo = store.photo;
    const QByteArray bytes = saved(store);
    // Dropping the photograph before the load means the final comparison can only succeed on
    // pixels that came from the stream.
    store.photo = QImage();
    const LoadResult r = load(store, bytes);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.asked.isEmpty());
    EXPECT_EQ(store.photo, photo);
}

TEST(ProjectStreamWriting, FailedWritesAreReported)
{
    StateStoreForTests store;
    FileHandler handler(store);
    // On Linux this device opens normally and then fails writes as if the disk were full. The
    // error therefore shows up on writing or flushing, not on opening, and saveProject() has to
    // report it from there.
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    EXPECT_FALSE(handler.saveProject(full));

    EXPECT_FALSE(handler.saveProject(TestEnvironment::root() + "/no such folder/state.zrk"));

    // a named file is written whole, and reads back
    const QString name = TestEnvironment::root() + "/state.zrk";
    // Uses the handler whose two earlier saves failed, so a failed save must not spoil the next
    // one.
    ASSERT_TRUE(handler.saveProject(name));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    StateStoreForTests reader;
    // No answer is scripted because a good file must load without a message.
    ScriptedPrompt prompt;
    FileHandler readingHandler(reader);
    EXPECT_TRUE(readingHandler.loadProject(file));
    EXPECT_TRUE(prompt.asked().isEmpty());
}

TEST(ProjectStreamReading, AQt44StreamBuiltByteByByteLoads)
{
    registerStateMetaTypes();
    const QSize size(30, 20);
    StateStoreForTests model(size, 1, 0);
    const QImage photo = model.photo;
    // A 30 x 20 photograph at divisor 2 has a 15 x 10 status picture. This has to agree with the
    // "resolution_" of 2 written further down, or the stream would be refused.
    const QImage status = StateStoreForTests::statusPictureFor(QSize(15, 10));

    // Writes the map used for both the photograph and the cut-out. The number given to mapHeader()
    // must equal the number of keys that follow, since the reader takes that many entries whatever
    // comes next.
    auto savedPicture = [&](Qt44Bytes& b) {
        b.mapHeader(4);
        b.key("valid_").boolValue(true);
        b.key("filename_").type(10).string("photo.jpg");
        b.key("imageMaster_").intValue(0);
        b.key("imageImage_").image(photo);
    };
    Qt44Bytes b;
    // Version 9 with a fingerprint that is just a fixed number. The target store uses start mode
    // 0, which loads a state made from another photograph, so the number need not match.
    b.u32(0x08E11602).u32(9).u16(0x1234);
    b.mapHeader(7);
    b.key("arrowTargetList").listHeader(1);
    // This inner map lists its keys in descending order while the top level is ascending. Both
    // must read the same, because a QMap sorts its entries as it is filled.
    b.mapHeader(3);
    b.key("width_").intValue(4);
    b.key("type").intValue(3);
    b.key("poly_").mapHeader(2);
    b.key("qpoly_").polygon({{2, 3}, {20.5, 11}});
    // A zero here stands for an open line; the last check of the test expects isClosed() to be
    // false.
    b.key("openness_").intValue(0);
    b.key("blendImg_");
    savedPicture(b);
    b.key("imageBlendage_").mapHeader(1).key("bos_").mapHeader(0);
    b.key("imageSmeg_").mapHeader(1).key("isChecked_").boolValue(false);
    b.key("resolution_").intValue(2);
    b.key("segImg_");
    savedPicture(b);
    b.key("statusArray_").image(status);

    // Differs from the stream in size and divisor, so the checks below cannot pass on what the
    // store held before.
    StateStoreForTests store({64, 48}, 1, 0);
    const LoadResult r = load(store, b.bytes());
    ASSERT_TRUE(r.loaded);
    EXPECT_TRUE(r.asked.isEmpty());
    EXPECT_EQ(store.divisor, 2);
    // QImage equality also depends on the pixel format, so the loaded photograph is brought to the
    // format of the original first.
    EXPECT_EQ(store.photo.convertToFormat(QImage::Format_ARGB32), photo);
    expectSameStatusBytes(store.status, status);
    ASSERT_EQ(store.edges.size(), 1u);
    EXPECT_EQ(store.edges[0]->polygon().points(), (QPolygonF{{2, 3}, {20.5, 11}}));
    EXPECT_EQ(store.edges[0]->width(), 4);
    EXPECT_FALSE(store.edges[0]->polygon().isClosed());
}

TEST(ProjectStreamReading, HeaderRefusalsKeepThePhotograph)
{
    StateStoreForTests source;
    const QByteArray good = saved(source);
    QByteArray wrongMagic = good;
    // Changes only the last byte of the magic, from 02 to 03, to show that all four bytes count.
    wrongMagic[3] = 0x03;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    // The short cases end at chosen places: 3 bytes stop inside the magic, 9 inside the
    // fingerprint, and 10 exactly after the header, with no map at all. An unknown version has its
    // own message, which names the number.
    const Case cases[] = {
        {"empty", QByteArray(), kFormat},
        {"3 bytes", good.left(3), kFormat},
        {"9 bytes", good.left(9), kFormat},
        {"magic 08E11603", wrongMagic, kFormat},
        {"version 7", withVersion(good, 7), kVersion7},
        {"version 12", withVersion(good, 12), QStringLiteral("Cannot load unsupported version 12 of  file \n")},
        {"header only", good.left(10), kFormat},
        {"map cut short", good.left(good.size() - 20), kFormat},
        {"map cut in half", good.left(good.size() / 2), kFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateStoreForTests store({50, 40}, 2, 0);
        // Taken before the load as the reference for expectUntouched(). QImage shares its data
        // until one side is changed, so a later change to the store's picture does not reach these
        // copies.
        const QImage photo = store.photo, status = store.status;
        expectRefusedWith(load(store, c.bytes), c.text);
        expectUntouched(store, photo, status);
    }
}

TEST(ProjectStreamReading, EveryReadableVersionLoads)
{
    StateStoreForTests source;
    const QByteArray good = saved(source);
    // Only the version word changes; the map behind it stays byte for byte the same, so these four
    // versions must be read by the same rules. Versions 7 and 12, just outside the range, are
    // refused in the test above.
    for (quint32 version : {8u, 9u, 10u, 11u}) {
        SCOPED_TRACE(version);
        StateStoreForTests store({50, 40}, 2, 0);
        const LoadResult r = load(store, withVersion(good, version));
        EXPECT_TRUE(r.loaded);
        EXPECT_TRUE(r.asked.isEmpty());
        EXPECT_EQ(store.closeCalls, 1);
        EXPECT_EQ(store.restoreCalls, 1);
        EXPECT_EQ(store.photo, source.photo);
    }
}

TEST(ProjectStreamReading, FingerprintInHostedAndOwnModes)
{
    StateStoreForTests source({64, 48}, 1, 0);
    const QByteArray fromSource = saved(source);

    // In these modes a stream is accepted only when its fingerprint matches the photograph already
    // open.
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        // another photograph
        StateStoreForTests other({64, 48}, 1, mode);
        other.photo.setPixel(0, 0, qRgb(1, 2, 3));
        // The fingerprint has only 16 bits, so two different pictures can share one. This makes
        // sure the changed pixel really gave another value before the refusal is tested.
        ASSERT_NE(other.photoFingerprint(), source.photoFingerprint());
        const QImage photo = other.photo, status = other.status;
        expectRefusedWith(load(other, fromSource), kNotFromImage);
        expectUntouched(other, photo, status);
        // no photograph at all
        StateStoreForTests none({64, 48}, 1, mode);
        none.photo = QImage();
        // A store without a photograph has the fingerprint zero, which cannot match the source's
        // non-zero one.
        expectRefusedWith(load(none, fromSource), kNotFromImage);
        EXPECT_EQ(none.closeCalls, 0);
        // the photograph it was made from
        StateStoreForTests same({64, 48}, 1, mode);
        EXPECT_TRUE(load(same, fromSource).loaded);
        EXPECT_EQ(same.restoreCalls, 1);
    }

    // start mode 0 replaces the state of another photograph without a question
    StateStoreForTests own({80, 20}, 4, 0);
    const LoadResult r = load(own, fromSource);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.asked.isEmpty());
    EXPECT_EQ(own.photo, source.photo);
    EXPECT_EQ(own.divisor, 1);
}

TEST(ProjectStreamReading, ADamagedMapIsRefusedBeforeAnythingIsClosed)
{
    // The damage is done to the map before it is encoded. The stream is therefore well formed, and
    // only a check of the contents can refuse it.
    struct Case {
        const char* name;
        std::function<void(QVariantMap&)> damage;
    };
    // The entries have to agree with each other as well as exist. In "status of another divisor"
    // the picture is 64 x 48, made for divisor 1, while a "resolution_" of 2 calls for 32 x 24.
    const Case cases[] = {
        {"no resolution", [](QVariantMap& s) { s.remove("resolution_"); }},
        {"resolution 0", [](QVariantMap& s) { s.insert("resolution_", 0); }},
        {"resolution 3", [](QVariantMap& s) { s.insert("resolution_", 3); }},
        {"resolution as text", [](QVariantMap& s) { s.insert("resolution_", QStringLiteral("2")); }},
        {"status of the wrong size",
         [](QVariantMap& s) {
             s.insert("statusArray_", StateStoreForTests::statusPictureFor({10, 10}));
         }},
        {"status of another divisor", [](QVariantMap& s) { s.insert("resolution_", 2); }},
        {"status not a picture", [](QVariantMap& s) { s.insert("statusArray_", 5); }},
        {"no status", [](QVariantMap& s) { s.remove("statusArray_"); }},
        {"no photograph", [](QVariantMap& s) { s.remove("segImg_"); }},
        {"photograph without pixels",
         [](QVariantMap& s) { s.insert("segImg_", StateStoreForTests::savedPicture(QImage())); }},
        {"cut-out of another size",
         [](QVariantMap& s) {
             // The cut-out must have the size of the photograph, 64 x 48 here, so a valid 5 x 5
             // picture is still refused.
             s.insert("blendImg_", StateStoreForTests::savedPicture(QImage(5, 5, QImage::Format_ARGB32)));
         }},
        {"no segmentation options", [](QVariantMap& s) { s.remove("imageSmeg_"); }},
        {"blending options not a map", [](QVariantMap& s) { s.insert("imageBlendage_", QVariantList()); }},
        {"no target list", [](QVariantMap& s) { s.remove("arrowTargetList"); }},
        {"target not a map", [](QVariantMap& s) { s.insert("arrowTargetList", QVariantList{7}); }},
        {"forced edge without points",
         [](QVariantMap& s) {
             // Type 3 marks a forced edge, and this entry has a width but no "poly_" map to take
             // the points from.
             s.insert("arrowTargetList", QVariantList{QVariantMap{{"type", 3}, {"width_", 2}}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct DamagedStore : StateStoreForTests {
            using StateStoreForTests::StateStoreForTests;
            QVariant saveState() override
            {
                QVariantMap s = StateStoreForTests::saveState().toMap();
                damage(s);
                return s;
            }
            std::function<void(QVariantMap&)> damage;
        } source({64, 48}, 1, 0);
        // Must be set before saved() runs: saveState() calls it, and calling an empty
        // std::function throws.
        source.damage = c.damage;
        const QByteArray bytes = saved(source);
        StateStoreForTests store({50, 40}, 2, 0);
        const QImage photo = store.photo, status = store.status;
        expectRefusedWith(load(store, bytes), kFormat);
        expectUntouched(store, photo, status);
    }
}

TEST(ProjectStreamReading, ForcedEdgesComeBackInOrderAndPatchesStayBehind)
{
    // Puts two patch entries in front of the forced edges. As each is prepended, the saved list
    // has the types 1, 0, 3, 3, 3.
    struct WithPatches : StateStoreForTests {
        using StateStoreForTests::StateStoreForTests;
        QVariant saveState() override
        {
            QVariantMap s = StateStoreForTests::saveState().toMap();
            QVariantList targets = s.value("arrowTargetList").toList();
            const QVariantMap region{{"smeg_", QVariantMap()}, {"blendage_", QVariantMap()}, {"isProtected_", true}};
            targets.prepend(QVariantMap{
                {"type", 0}, {"GmRegion", region}, {"rectangle_", QVariantMap{{"rect_", QRectF(1, 2, 3, 4)}}}});
            targets.prepend(QVariantMap{{"type", 1}, {"GmRegion", region}, {"poly_", QVariantMap()}});
            s.insert("arrowTargetList", targets);
            return s;
        }
    } source({64, 48}, 2, 0);
    source.addForcedEdge({{1, 1}, {10, 10}}, 2);
    source.addForcedEdge({{20, 5}, {30, 6}, {40, 20}}, 5);
    source.addForcedEdge({{3, 40}, {60, 40}}, 1);
    StateStoreForTests store({10, 10}, 1, 0);
    ASSERT_TRUE(load(store, saved(source)).loaded);
    // The restored map still has all five entries, while the store builds edges only from the
    // three of type 3. The patches must not shift their order or stop the load.
    ASSERT_EQ(store.restored.value("arrowTargetList").toList().size(), 5);
    ASSERT_EQ(store.edges.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(store.edges[i]->polygon().points(), source.edges[i]->polygon().points());
        EXPECT_EQ(store.edges[i]->width(), source.edges[i]->width());
    }
    // saved again, only the forced edges are listed
    const QVariantList again = store.saveState().toMap().value("arrowTargetList").toList();
    ASSERT_EQ(again.size(), 3);
    for (const QVariant& entry : again) EXPECT_EQ(entry.toMap().value("type").toInt(), 3);
}

TEST(ProjectStreamReading, AnEmptyTargetListIsStillWritten)
{
    StateStoreForTests source;
    StateStoreForTests store;
    ASSERT_TRUE(load(store, saved(source)).loaded);
    // Presence and type are checked on their own, because toList() on a missing value also gives
    // an empty list and would hide a dropped key.
    ASSERT_TRUE(store.restored.contains("arrowTargetList"));
    EXPECT_EQ(store.restored.value("arrowTargetList").typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(store.restored.value("arrowTargetList").toList().isEmpty());
}

TEST(ProjectStreamReading, APhotographThatWillNotCloseStopsQuietly)
{
    StateStoreForTests source;
    const QByteArray bytes = saved(source);
    StateStoreForTests store({50, 40}, 1, 0);
    // The stream itself is good, so the load passes its checks and gets as far as asking the store
    // to close. The refusal there ends it: one close call, no restore and no message.
    store.allowClose = false;
    const LoadResult r = load(store, bytes);
    EXPECT_FALSE(r.loaded);
    EXPECT_TRUE(r.asked.isEmpty());
    EXPECT_EQ(store.closeCalls, 1);
    EXPECT_EQ(store.restoreCalls, 0);
}

TEST(ProjectStreamWriting, TheWriterEncodesAsQtDoesApartFromStoredPhotographs)
{
    registerStateMetaTypes();
    QVariantMap map;
    map.insert("status", StateStoreForTests::statusPictureFor({33, 17}));
    map.insert("list", QVariantList{1, QStringLiteral("x"), QVariantMap{{"b", true}}, QImage()});
    map.insert("polygon", QVariant::fromValue(QPolygonF{{1, 2}, {3, 4}}));
    map.insert("rect", QRectF(1, 2, 3, 4));
    // Runs the given writer on a stream set up in one way, so that both encodings differ only in
    // who wrote them. The version must be Qt_4_4, since it decides the type numbers and the layout
    // of each value.
    auto encode = [](auto write) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        out.setVersion(QDataStream::Qt_4_4);
        write(out);
        return bytes;
    };
    const QByteArray ours = encode([&](QDataStream& out) { projectstream::writeVariant(out, map); });
    const QByteArray qts = encode([&](QDataStream& out) { out << QVariant(map); });
    EXPECT_EQ(ours.toHex(), qts.toHex());

    // photographs: stored PNG files that read back pixel for pixel, with and without alpha
    QImage argb(37, 23, QImage::Format_ARGB32);
    QImage rgb(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // The factors keep the colours within a byte, with a largest red of 36 x 7 = 252, and
            // the alpha runs through many values, including fully transparent pixels.
            argb.setPixel(x, y, qRgba(x * 7, y * 11, x ^ y, (x * y) & 255));
            rgb.setPixel(x, y, qRgb(y * 3, x * 5, 200));
        }
    for (const QImage& picture : {argb, rgb, argb.convertToFormat(QImage::Format_ARGB32_Premultiplied)}) {
        const QByteArray bytes = encode([&](QDataStream& out) { projectstream::writeVariant(out, picture); });
        qsizetype pos = 0;
        // The scan has to accept what the writer makes and stop exactly at its end; a scan
        // stricter than the writer would refuse the program's own files.
        EXPECT_TRUE(projectstream::scanVariant(bytes, pos));
        EXPECT_EQ(pos, bytes.size());
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_4_4);
        QVariant back;
        in >> back;
        ASSERT_EQ(in.status(), QDataStream::Ok);
        const QImage image = back.value<QImage>();
        // Both sides go through the same conversion, so the premultiplied picture is compared
        // fairly although that format has already rounded its colours.
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), picture.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(ProjectStreamReading, ARestoredForcedEdgeReachesTheEngine)
{
    StateStoreForTests source({64, 48}, 1, 0);
    source.addForcedEdge({{4, 24}, {40, 24}}, 2);
    StateStoreForTests store({64, 48}, 1, 0);
    ASSERT_TRUE(load(store, saved(source)).loaded);
    ASSERT_EQ(store.edges.size(), 1u);

    EngineSceneForTests scene;
    ASSERT_EQ(scene.analysed, ZvOk);
    ASSERT_EQ(scene.setStatus, ZvOk);
    // The alpha without strokes is the baseline, so the test measures what the edge changes and
    // not what the scene looks like.
    const std::vector<unsigned char> plain = scene.alpha({});
    const std::vector<unsigned char> withEdge = scene.alpha(edgeStrokes({store.edges[0].get()}, store.divisor));
    ASSERT_EQ(scene.result, ZvOk);
    int drawn = 0;
    // Counts the pixels of row 24 that became less opaque. The edge runs from x = 4 to 40; two
    // pixels at each end are left out, which leaves 33, and more than 20 of them must have
    // changed.
    for (int x = 6; x <= 38; ++x) drawn += withEdge[size_t(24) * scene.width + x] < plain[size_t(24) * scene.width + x];
    EXPECT_GT(drawn, 20);
}
