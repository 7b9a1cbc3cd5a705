#pragma once
// The file handler as the main window sets it up, on the real masking model,
// engine thread and engine, with a host that stands in for the main window:
// it records the questions and requests the handler makes and answers them
// as the test says.

#include "../../workspace/tests/ModelFixture.h"
#include "files/FileHandler.h"
#include "files/FileHandlerHost.h"
#include "testing/ScriptedPrompt.h"

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

class RecordingFileHandlerHost : public FileHandlerHost {
public:
    QWidget window;
    // Every question and request, in order: "discard <title>", "cutout <title>",
    // "status <text> <ms>", "actions", "masking tab".
    QStringList calls;
    bool allowDiscard = true;
    bool allowCutoutDiscard = true;
    int modifications = 0;
    int mode = 0;

    QWidget* hostWindow() override { return &window; }
    bool confirmDiscardChanges(const QString& title) override
    {
        calls << QStringLiteral("discard ") + title;
        return allowDiscard;
    }
    bool confirmDiscardCutoutChanges(const QString& title) override
    {
        calls << QStringLiteral("cutout ") + title;
        return allowCutoutDiscard;
    }
    void showStatusMessage(const QString& text, int milliseconds) override
    {
        calls << QStringLiteral("status %1 %2").arg(text).arg(milliseconds);
    }
    void updateActions() override { calls << QStringLiteral("actions"); }
    void switchToMaskingTab() override { calls << QStringLiteral("masking tab"); }
    int engineModificationCount() const override { return modifications; }
    int startMode() const override { return mode; }
};

class FileHandlerTest : public MaskingModelTest {
protected:
    QTemporaryDir folder;
    RecordingFileHandlerHost host;
    std::unique_ptr<ScriptedPrompt> prompt = std::make_unique<ScriptedPrompt>();
    std::unique_ptr<FileHandler> handler;

    // A prompt with no questions asked yet in place of the test's.
    ScriptedPrompt& freshPrompt()
    {
        prompt.reset();
        prompt = std::make_unique<ScriptedPrompt>();
        return *prompt;
    }

    void SetUp() override
    {
        MaskingModelTest::SetUp();
        // Each test starts from an empty "FileHandling" group.
        QSettings().remove(QStringLiteral("FileHandling"));
        handler = std::make_unique<FileHandler>(host, *model);
    }

    void TearDown() override
    {
        handler.reset();
        MaskingModelTest::TearDown();
    }

    // Writes a photograph file into the test's folder; its path.
    QString photoFile(const QString& name, const QImage& picture = twoColourPhoto())
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
        return path;
    }

    // Opens a photograph file through the handler and waits for the engine.
    bool openFile(const QString& path)
    {
        if (!handler->loadImage(path)) return false;
        return waitIdle(*thread);
    }

    QStringList askedTitles() const
    {
        QStringList titles;
        for (const ScriptedPrompt::Asked& a : prompt->asked()) titles << a.title;
        return titles;
    }
};
