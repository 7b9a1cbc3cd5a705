#pragma once
// A masking model and the engine thread on the real engine, set up as the
// main window does, for the tests of the model and of the status array.

#include "WorkspaceTestSupport.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SelectionCommands.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"

#include <gtest/gtest.h>
#include <memory>

using namespace wstest;

// The model and the thread as the main window sets them up, with the
// image analysis started at every session begin as the edge-finding panel
// does.
class MaskingModelTest : public ::testing::Test {
protected:
    RecordingEngine engine;
    std::unique_ptr<ZorvecThread> thread = std::make_unique<ZorvecThread>();
    std::unique_ptr<GmModel> model = std::make_unique<GmModel>();

    void SetUp() override
    {
        QObject::connect(model.get(), &GmModel::sessionHasBegun, model.get(),
                         [m = model.get()] { m->segmentationStuff()->analyse(nullptr); });
    }

    void TearDown() override
    {
        if (model) model->closeImage();
        waitIdle(*thread);
        model.reset();
        thread.reset();
    }

    bool open(const QImage& picture)
    {
        if (!model->setImage(new SnSourceImage(picture, QStringLiteral("test.png")), nullptr, 1)) return false;
        return waitIdle(*thread);
    }

    QByteArray statusBytes() const
    {
        const QImage& view = model->statusArray()->statusView();
        QByteArray bytes;
        for (int y = 0; y < view.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(view.constScanLine(y)), view.width());
        return bytes;
    }

    int statusAt(int x, int y) const { return model->statusArray()->statusView().constScanLine(y)[x]; }

    // A stroke: the pixels of the rectangle, in working coordinates.
    static QImage strokeOver(const QRect& r)
    {
        QImage stroke(r.size(), QImage::Format_Indexed8);
        stroke.setColorCount(9);
        stroke.fill(1);
        stroke.setOffset(r.topLeft());
        return stroke;
    }

    bool stroke(const QRect& r, int mode, bool skipAutoComplex = true)
    {
        thread->submit(new ZvCmdSelect(model.get(), strokeOver(r), 15, mode, 0, skipAutoComplex));
        return waitIdle(*thread);
    }
};
