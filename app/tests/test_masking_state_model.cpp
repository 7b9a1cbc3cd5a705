// The masking state through the real model, engine thread and engine: saved
// by the project stream, loaded into a fresh model, and refused without the
// open photograph being touched.

#include "../../workspace/tests/ModelFixture.h"
#include "SavedProject.h"
#include "files/FileHandler.h"
#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "state/ForcedEdge.h"
#include "state/MaskingState.h"
#include "testing/ScriptedPrompt.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

// The model as the project stream sees it, with a hook that changes the map
// it writes (to add patches, or to damage it).
class StoreOf : public MaskingStateStore {
public:
    // Takes a reference to the model, and every override but saveState() forwards to it unchanged,
    // so what the project stream reads back is accepted or refused by the real model's own rules.
    explicit StoreOf(GmModel& model) : m(model) {}
    QVariant saveState() override
    {
        // The hook edits this map only and the model keeps its own state, so a damaged or enlarged
        // file can be written while the open photograph stays as it was. An empty hook writes the
        // state as it is.
        QVariantMap state = m.saveState().toMap();
        if (change) change(state);
        return state;
    }
    bool acceptsState(const QVariantMap& state) const override { return m.acceptsState(state); }
    bool closeImage() override { return m.closeImage(); }
    void restoreState(const QVariantMap& state) override { m.restoreState(state); }
    bool hasPhoto() const override { return m.hasPhoto(); }
    quint16 photoFingerprint() const override { return m.photoFingerprint(); }
    int startMode() const override { return m.startMode(); }

    // A store made before freshModel() must not be used after it, because that call destroys the
    // model this refers to.
    GmModel& m;
    std::function<void(QVariantMap&)> change;
};

// Builds an entry for the kArrowTargets list in the form of a patch. Type 0 carries a rectangle
// with its corner and snap value, and any other type carries a triangle saved through ForcedEdge.
QVariantMap patchEntry(int type)
{
    const QVariantMap region{{"smeg_", QVariantMap{{"isChecked_", false}}},
                             {"blendage_", QVariantMap{{"bos_", QVariantMap()}}},
                             {"isProtected_", true}};
    QVariantMap entry{{"type", type}, {"GmRegion", region}};
    if (type == 0)
        entry.insert("rectangle_",
                     QVariantMap{{"rect_", QRectF(10, 10, 40, 30)}, {"corner1_", QPointF(10, 10)}, {"snap_", 0}});
    else
        entry.insert("poly_", ForcedEdge(QPolygonF{{60, 20}, {90, 20}, {75, 50}}, 0).polygon().save());
    return entry;
}

// All points lie inside the 160 x 120 photograph. The middle edge has three points and the others
// two, so the round trip covers more than plain segments. The first runs level at row 60 from x =
// 40 to 130, the row the cut-out test samples.
const QList<QPolygonF> kEdges{QPolygonF{{40, 60}, {130, 60}}, QPolygonF{{35, 40}, {80, 45}, {120, 40}},
                              QPolygonF{{50, 85}, {135, 80}}};

}  // namespace

class MaskingStateModelTest : public MaskingModelTest {
protected:
    // The open photograph's state with these forced edges, taken over by the
    // model so that they are its own.
    void giveForcedEdges(const QList<QPolygonF>& edges)
    {
        // Starts from the model's own saved state and replaces only the list of edges, so the
        // photograph, status and options go back in unchanged. Edges the model had before are
        // dropped, not added to.
        QVariantMap state = model->saveState().toMap();
        QVariantList list;
        for (const QPolygonF& points : edges) list.append(ForcedEdge(points, 4).save());
        state.insert(maskingstate::kArrowTargets, list);
        // Checked before the photograph is closed, so a state the model won't take leaves it open.
        // A failed ASSERT here returns from this helper only, and the calling test runs on.
        ASSERT_TRUE(model->acceptsState(state));
        model->closeImage();
        model->restoreState(state);
        // restoreState() leaves work for the engine thread, so the edges are counted once it is
        // idle.
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_EQ(model->forcedEdges().size(), edges.size());
    }

    QByteArray save(StoreOf& store) { return savedProject(store); }

    // Runs the bytes through a FileHandler into whichever model is current, so it also works after
    // freshModel(). The result is the handler's own, and asked, when given, receives the boxes
    // that were shown.
    bool load(const QByteArray& bytes, QList<ScriptedPrompt::Asked>* asked = nullptr)
    {
        ScriptedPrompt prompt;
        // A refusal shows a message box. The scripted Ok answers it, so the test does not wait for
        // a user.
        prompt.answerButton(QMessageBox::Ok);
        StoreOf store(*model);
        FileHandler handler(store);
        QTemporaryFile file;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // bool.
        EXPECT_TRUE(file.open());
        file.write(bytes);
        // Writing leaves the position at the end of the file, and a read from there would find
        // nothing.
        file.seek(0);
        const bool loaded = handler.loadProject(file);
        if (asked) *asked = prompt.asked();
        return loaded;
    }

    // A fresh model in place of the one that saved.
    void freshModel()
    {
        // The engine thread has to finish with the old model before that model is destroyed below.
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        // Destroyed before the next one is made. Assigning the new model directly would construct
        // it while the old one still existed.
        model.reset();
        model = std::make_unique<GmModel>();
        // The test framework runs SetUp() once, before the test body, so the replacement model
        // needs it called by hand.
        SetUp();
    }

    // Keeps only the opacity of the cut-out at full size. The image is returned by value, so one
    // taken before a second load can be compared with one taken after it.
    QImage alpha() const
    {
        const QImage& cut = model->cutoutImage()->fullImage();
        return cut.convertToFormat(QImage::Format_Alpha8);
    }
};

TEST_F(MaskingStateModelTest, ThreeForcedEdgesComeBackInOrderAndTwoPatchesStayBehind)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    giveForcedEdges(kEdges);
    StoreOf source(*model);
    // The polygon patch is prepended first and the rectangle second, so the file lists type 0,
    // type 1 and then the three edges. The loader has to pass over two entries before it meets an
    // edge.
    source.change = [](QVariantMap& s) {
        QVariantList list = s.value(maskingstate::kArrowTargets).toList();
        list.prepend(patchEntry(1));
        list.prepend(patchEntry(0));
        s.insert(maskingstate::kArrowTargets, list);
    };
    const QByteArray bytes = save(source);

    freshModel();
    // A photograph of another size is open before the load, so the 160 x 120 found afterwards can
    // only have come from the file.
    ASSERT_TRUE(open(twoColourPhoto(90, 70, QRect(10, 10, 20, 20))));
    // Forgets the calls made by opening the photograph, so the three selections counted below
    // belong to the load.
    engine.clearCalls();
    ASSERT_TRUE(load(bytes));
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_EQ(model->forcedEdges().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(model->forcedEdges()[i]->polygon().points(), kEdges[i]);
        EXPECT_FALSE(model->forcedEdges()[i]->polygon().isClosed());
        EXPECT_EQ(model->forcedEdges()[i]->width(), 4);
    }
    EXPECT_TRUE(model->regions().isEmpty());
    ASSERT_NE(model->photo(), nullptr);
    EXPECT_EQ(model->photo()->fullImage().size(), QSize(160, 120));

    // every edge was selected in the engine as forced edge over undecided pixels
    EXPECT_EQ(engine.calls().count(QStringLiteral("select(0,16,1)")), 3);
    // and saved again, only the forced edges are listed
    const QVariantList again = model->saveState().toMap().value(maskingstate::kArrowTargets).toList();
    // The file listed five entries. Three here means that the patches were not carried along
    // unseen to be written out again.
    ASSERT_EQ(again.size(), 3);
    for (const QVariant& entry : again) EXPECT_EQ(entry.toMap().value("type").toInt(), 3);
}

TEST_F(MaskingStateModelTest, AStateAtDivisorTwoRestoredAtOneAnnouncesTheNewDivisorFirst)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    ASSERT_EQ(model->resolution(), 1);
    QVariantMap state = model->saveState().toMap();
    // Half of 160 x 120 is 80 x 60, so the status has to be scaled along with the divisor. A
    // status whose size does not fit is refused, as the refusal test shows with a 7 x 7 one.
    state.insert(maskingstate::kResolution, 2);
    QImage half = model->statusArray()->displayedStatus().scaled(80, 60);
    state.insert(maskingstate::kStatusArray, half);
    ASSERT_TRUE(model->acceptsState(state));
    model->closeImage();
    // Whatever closing sets off has to be over before the connections are made, or it could be
    // recorded ahead of the restore's own signals.
    ASSERT_TRUE(waitIdle(*thread));

    QStringList events;
    QObject listening;  // the connections end with the test
    QObject::connect(model.get(), &GmModel::resolutionChanged, &listening,
                     [&](int from, int to) { events << QStringLiteral("resolution %1 %2").arg(from).arg(to); });
    QObject::connect(model.get(), &GmModel::tellImageChanged, &listening, [&] { events << "image"; });
    QObject::connect(model.get(), &GmModel::smegChanged, &listening, [&] { events << "smeg"; });
    QObject::connect(model.get(), &GmModel::rectDirty, &listening, [&] { events << "dirty"; });
    model->restoreState(state);
    // Looked at before waiting for the thread, so the announcement has to come from restoreState()
    // itself. The ASSERT also guards first(), which must not be called on an empty list.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), "resolution 1 2");
    EXPECT_EQ(events.count("resolution 1 2"), 1);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->resolution(), 2);
    EXPECT_EQ(model->statusArray()->statusView().size(), QSize(80, 60));
}

TEST_F(MaskingStateModelTest, ARestoredForcedEdgeIsDrawnIntoTheNextCutOut)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    // delete the blue background, keep the red block
    ASSERT_TRUE(stroke(QRect(0, 0, 160, 20), ZvStatusDelete));
    ASSERT_TRUE(waitIdle(*thread));
    StoreOf store(*model);
    // Saved before the edge is added, so the two files come from the same strokes and differ by
    // the forced edge.
    const QByteArray plainBytes = save(store);
    giveForcedEdges({kEdges[0]});
    const QByteArray edgeBytes = save(store);

    freshModel();
    ASSERT_TRUE(open(twoColourPhoto()));
    ASSERT_TRUE(load(plainBytes));
    ASSERT_TRUE(waitIdle(*thread));
    const QImage plain = alpha();
    // Loaded over the plain project in the same model, so both cut-outs come from the same
    // photograph and engine thread.
    ASSERT_TRUE(load(edgeBytes));
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_EQ(model->forcedEdges().size(), 1);
    const QImage withEdge = alpha();

    // inside the kept block the plain cut-out is opaque; along the edge it is not
    int drawn = 0;
    // These 81 columns stay five clear of each end of the edge, which spans 40 to 130, so the ends
    // do not affect the count.
    for (int x = 45; x <= 125; ++x) {
        // Row 70 lies in the kept block ten rows below the edge. Were it not opaque here, lower
        // opacity on row 60 would say nothing about the edge.
        ASSERT_EQ(plain.pixelColor(x, 70).alpha(), 255) << x;
        // Adds one for each column where the edge made the cut-out less opaque than the plain one
        // at the same pixel.
        drawn += withEdge.pixelColor(x, 60).alpha() < plain.pixelColor(x, 60).alpha();
    }
    // At least 61 of the 81 columns must have changed, which leaves room for up to 20 where the
    // drawn edge does not lower the opacity.
    EXPECT_GT(drawn, 60);
    // away from the edge, in the kept block, nothing changed
    EXPECT_EQ(withEdge.pixelColor(80, 80).alpha(), plain.pixelColor(80, 80).alpha());
}

TEST_F(MaskingStateModelTest, EveryRefusalKeepsThePhotographItsStatusAndItsSession)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    StoreOf store(*model);
    const QByteArray valid = save(store);
    // Ten bytes come before the map: four of magic, four of version and two of fingerprint. The
    // numbers are big-endian, so byte 3 is the lowest of the magic and byte 7 the lowest of the
    // version.
    const QByteArray header = valid.left(10);

    struct Case {
        const char* name;
        QByteArray bytes;
        int mode;
        QString text;
    };
    // Saves the open photograph with one change made to its map, then clears the hook so that the
    // next save is unchanged. The header stays valid, so the refusal has to come from the map's
    // content.
    auto withMap = [&](std::function<void(QVariantMap&)> damage) {
        store.change = damage;
        const QByteArray bytes = save(store);
        store.change = nullptr;
        return bytes;
    };
    QByteArray flippedMagic = valid;
    flippedMagic[3] = 0x03;
    QByteArray version7 = valid;
    version7[7] = 7;
    QByteArray otherImage = valid;
    // XOR with a value other than zero changes the byte whatever it held, so the fingerprint is
    // certain to differ from the open photograph's.
    otherImage[8] = char(otherImage[8] ^ 0x5A);
    // Each case breaks one thing. The stray type byte is given with its length of 5, because the
    // literal begins with zero bytes and would otherwise end at the first. The fingerprint case
    // alone runs in mode 1, where a file from another photograph is refused.
    const Case cases[] = {
        {"empty", QByteArray(), 0, kNotAStateMessage},
        {"magic 0x08E11603", flippedMagic, 0, kNotAStateMessage},
        {"version 7", version7, 0, QStringLiteral("Cannot load unsupported version 7 of  file \n")},
        {"header only", header, 0, kNotAStateMessage},
        {"map cut short", valid.left(valid.size() / 2), 0, kNotAStateMessage},
        {"map with a stray type byte", header + QByteArray("\x00\x00\x00\x7f\x00", 5), 0, kNotAStateMessage},
        {"no resolution", withMap([](QVariantMap& s) { s.remove(maskingstate::kResolution); }), 0, kNotAStateMessage},
        {"resolution 3", withMap([](QVariantMap& s) { s.insert(maskingstate::kResolution, 3); }), 0, kNotAStateMessage},
        {"status of another size",
         withMap([](QVariantMap& s) { s.insert(maskingstate::kStatusArray, QImage(7, 7, QImage::Format_Indexed8)); }),
         0, kNotAStateMessage},
        {"another photograph in a hosted mode", otherImage, 1,
         QStringLiteral("Cannot load  file\n\n\n\nbecause it was not created from the current image")},
    };
    ASSERT_TRUE(waitIdle(*thread));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setStartMode(c.mode);
        // The photograph and session are compared by address afterwards, so one closed and
        // replaced by an equal copy would normally show up too.
        const SnSourceImage* photo = model->photo();
        const quint16 fingerprint = model->photoFingerprint();
        const QByteArray status = statusBytes();
        ZvSession* session = model->segmentationStuff()->session;
        // Without a session here, the comparison at the end would hold between two null pointers
        // and prove nothing.
        ASSERT_NE(session, nullptr);
        engine.clearCalls();
        QList<ScriptedPrompt::Asked> asked;
        EXPECT_FALSE(load(c.bytes, &asked));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].icon, QMessageBox::Warning);
        EXPECT_EQ(asked[0].text, c.text);
        // Checked without waiting first, so a refusal that queued work for the engine thread would
        // be caught before that work had finished.
        EXPECT_FALSE(thread->isBusy());
        EXPECT_EQ(thread->queueLength(), 0);
        EXPECT_TRUE(engine.calls().isEmpty());
        EXPECT_EQ(model->photo(), photo);
        EXPECT_EQ(model->photoFingerprint(), fingerprint);
        EXPECT_EQ(statusBytes(), status);
        EXPECT_EQ(model->segmentationStuff()->session, session);
    }
    // The last case leaves mode 1 set, so it is put back before the closing load.
    model->setStartMode(0);
    // and the valid stream still loads afterwards
    EXPECT_TRUE(load(valid));
    EXPECT_TRUE(waitIdle(*thread));
}

// Every number a saved state gives is held to the range it has in use before
// anything computes with it: the edge options, the blending values, a forced
// edge's width and the pictures' kind and format.
TEST_F(MaskingStateModelTest, NumbersOutOfRangeInAStateAreHeldToTheirRanges)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    giveForcedEdges({kEdges[0]});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An edge option is saved as a list of four numbers. All four get the same value, so whichever
    // the model reads is out of range.
    auto fourOf = [](int v) { return QVariantList{v, v, v, v}; };

    struct Case {
        const char* name;
        int sensitivity, width, texture, contrast, widthInImageCoords;
        // Doubles, so that infinities and values that are not numbers can be put into the map.
        double blendWidth, blendRatio, choices, membrane;
        int edgeWidth;
        // what the model must hold afterwards
        int wantSensitivity, wantWidth, wantTexture, wantContrast, wantWidthInImage;
        // One expected value serves choices1F_, choices2F_ and membrane1F_, which share the range
        // 0 to 1.
        float wantBlendWidth, wantBlendRatio, wantSetting;
        int wantEdgeWidth;
    };
    // The ranges these rows pin down are sensitivity 1 to 100, width 1 to 32, texture and contrast
    // 0 to 2, blend width 0 to 1.5 and blend ratio 0 to 1. A width in image coordinates of 0 or
    // less becomes -1, and the largest is 256. A blending value that is not a number becomes 0.75,
    // 0.2 or 0.5, not an end of its range.
    const Case cases[] = {
        {"lowest", INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, -inf, -1e30, -5,   -1,
         0,        1,       1,       0,       0,       -1,      0.0f, 0.0f,  0.0f, 0},
        {"highest", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, inf,  1e30, 7,    2,
         INT_MAX,   100,     32,      2,       2,       256,     1.5f, 1.0f, 1.0f, ForcedEdge::kMaxSavedWidth},
        {"not a number", 0, 0, 3, -1, 0, nan, nan, nan, nan, 4, 1, 1, 2, 0, -1, 0.75f, 0.2f, 0.5f, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOf store(*model);
        store.change = [&](QVariantMap& s) {
            QVariantMap edos{{"sensitivity_", fourOf(c.sensitivity)},
                             {"width_", fourOf(c.width)},
                             {"texture_", fourOf(c.texture)},
                             {"contrast_", fourOf(c.contrast)},
                             {"widthInImageCoords_", c.widthInImageCoords}};
            s.insert(maskingstate::kSegmentation, QVariantMap{{"isChecked_", false}, {"edos_", edos}});
            QVariantMap bos{{"autoBlueWidthF_", c.blendWidth}, {"blendRatioF_", c.blendRatio},
                            {"choices1F_", c.choices},         {"choices2F_", c.choices},
                            {"membrane1F_", c.membrane},       {"feather_", 5}};
            s.insert(maskingstate::kBlending, QVariantMap{{"bos_", bos}});
            // The lists and maps come out of the QVariant as copies, so the changed edge has to be
            // put back into the list and the list into the state. Writing to edges[0] needs the
            // one edge given above, which each load brings back for the next case.
            QVariantList edges = s.value(maskingstate::kArrowTargets).toList();
            QVariantMap edge = edges.value(0).toMap();
            edge.insert("width_", c.edgeWidth);
            edges[0] = edge;
            s.insert(maskingstate::kArrowTargets, edges);
            for (const QString& key : {maskingstate::kPhoto, maskingstate::kCutout}) {
                QVariantMap picture = s.value(key).toMap();
                picture.insert("format_", 99);
                s.insert(key, picture);
            }
        };
        const QByteArray bytes = save(store);
        ASSERT_TRUE(waitIdle(*thread));
        engine.clearCalls();
        // Numbers out of range do not make the file invalid. The load has to succeed with the
        // values held.
        ASSERT_TRUE(load(bytes));
        ASSERT_TRUE(waitIdle(*thread));

        const EDOs& o = model->segmentationStuff()->edos;
        for (const auto& [value, want] :
             {std::pair{&o.sensitivity, c.wantSensitivity}, std::pair{&o.width, c.wantWidth},
              std::pair{&o.texture, c.wantTexture}, std::pair{&o.contrast, c.wantContrast}}) {
            EXPECT_EQ(value->value, want);
            EXPECT_EQ(value->applied, want);
            EXPECT_EQ(value->stored, want);
        }
        EXPECT_EQ(o.widthInImageCoords, c.wantWidthInImage);
        // the analysis got the held values
        const QString edge = QStringLiteral("setEdgeParameters(%1,%2,%3)")
                                 .arg(double(float(c.wantSensitivity - 1) * 0.01f))
                                 .arg(c.wantWidth)
                                 .arg(c.wantContrast | (c.wantTexture << 8));
        EXPECT_TRUE(engine.calls().contains(edge)) << engine.calls().join(' ').toStdString();

        const BlendingStuff& b = *model->blendingStuff();
        EXPECT_FLOAT_EQ(b.autoBlueWidthF_, c.wantBlendWidth);
        EXPECT_FLOAT_EQ(b.blendRatioF_, c.wantBlendRatio);
        EXPECT_FLOAT_EQ(b.choices1F_, c.wantSetting);
        EXPECT_FLOAT_EQ(b.choices2F_, c.wantSetting);
        EXPECT_FLOAT_EQ(b.membrane1F_, c.wantSetting);

        ASSERT_EQ(model->forcedEdges().size(), 1);
        EXPECT_EQ(model->forcedEdges()[0]->width(), c.wantEdgeWidth);
        // The format 99 written into both pictures comes back as 1.
        EXPECT_EQ(model->photo()->format(), 1);
        EXPECT_EQ(model->cutoutImage()->format(), 1);
    }
}
