#pragma once
// Commands that manage the engine's objects for the photograph: the library
// context, the session, the status image, the analysis, undo and redo.

#include "engine/ZorvecEngine.h"
#include "model/ZorvecCommand.h"

#include <QImage>
#include <QPointer>
#include <memory>

class GmRegion;
class PixelState;
class SegmentationStuff;
class SnSourceImage;

class ZvCmdInit : public ZorvecCommand {
    Q_OBJECT
public:
    explicit ZvCmdInit(GmModel* model);
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    ZvLibrary* m_library = nullptr;
};

class ZvCmdFinish : public ZorvecCommand {
    Q_OBJECT
public:
    explicit ZvCmdFinish(GmModel* model);
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    ZvLibrary* m_library = nullptr;
    int m_result = NotRun;
};

class ZvCmdBeginSession : public ZorvecCommand {
    Q_OBJECT
public:
    explicit ZvCmdBeginSession(GmModel* model);
    QString details() const override;
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    int m_preservation;
    ZvLibrary* m_library = nullptr;
    ZvImage m_view{};
    QPointer<SegmentationStuff> m_settings;
    ZvSession* m_session = nullptr;
    zv::EdgeParameters m_parameters;
};

class ZvCmdEndSession : public ZorvecCommand {
    Q_OBJECT
public:
    // Ends the two sessions (either may be null), then deletes the
    // photographs handed over (either may be null), whether or not the
    // command ran.
    ZvCmdEndSession(GmModel* model, ZvSession* session, ZvSession* analysisSession, SnSourceImage* photo,
                    SnSourceImage* cutout);
    // Ends the sessions a segmentation object holds.
    ZvCmdEndSession(GmModel* model, SegmentationStuff* settings);
    // Ends a patch's sessions. With an owner, the owner is deleted once they
    // have ended; without, the shape's pixel state is taken over at once (the
    // engine may still read its bytes) and deleted with the command.
    ZvCmdEndSession(GmModel* model, GmRegion* patch, GmRegion* owner);
    ~ZvCmdEndSession() override;
    QString details() const override;
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    ZvSession* m_session = nullptr;
    ZvSession* m_analysisSession = nullptr;
    QPointer<SegmentationStuff> m_settings;
    bool m_fromSettings = false;
    std::unique_ptr<SnSourceImage> m_photo;
    std::unique_ptr<SnSourceImage> m_cutout;
    bool m_hadPhoto = false;
    int m_result = NotRun;
    std::unique_ptr<PixelState> m_pixelState;
    QPointer<GmRegion> m_owner;
};

class ZvCmdBeginSubSession : public ZorvecCommand {
    Q_OBJECT
public:
    ZvCmdBeginSubSession(GmModel* model, GmRegion* patch);
    QString details() const override;
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    QPointer<GmRegion> m_patch;
    ZvSession* m_parent = nullptr;
    QImage m_regionImage;
    ZvRegion m_region{};
    ZvSession* m_sub = nullptr;
    bool m_ran = false;
};

class ZvCmdAnalyseImage : public ZorvecCommand {
    Q_OBJECT
public:
    // Analyses the whole image for the model's own settings.
    ZvCmdAnalyseImage(GmModel* model, SegmentationStuff* settings);
    QString details() const override;
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool countsAsModification() const override { return false; }

    float sensitivity() const { return m_sensitivity; }
    int width() const { return m_width; }
    int options() const { return m_options; }

signals:
    void commandChanged();

private:
    QPointer<SegmentationStuff> m_settings;
    float m_sensitivity;
    int m_width;
    int m_options;
    ZvSession* m_sub = nullptr;
    int m_result = NotRun;
    // A patch's analysis begins a sub-session of its own the first time.
    ZvSession* m_parent = nullptr;
    QImage m_regionImage;
    ZvRegion m_region{};
    bool m_createdSub = false;
};

class ZvCmdNewStatusImage : public ZorvecCommand {
    Q_OBJECT
public:
    explicit ZvCmdNewStatusImage(GmModel* model);
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }

private:
    ZvLibrary* m_library = nullptr;
    ZvImage m_view{};
    ZvImage* m_handle = nullptr;
    bool m_ran = false;
};

class ZvCmdDeleteStatusImage : public ZorvecCommand {
    Q_OBJECT
public:
    explicit ZvCmdDeleteStatusImage(GmModel* model);
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }
    int result() const { return m_result; }

private:
    ZvImage* m_handle = nullptr;
    int m_result = NotRun;
};

class ZvCmdSetStatus : public ZorvecCommand {
    Q_OBJECT
public:
    ZvCmdSetStatus(GmModel* model, const QImage& statusImage);
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }
    bool countsAsModification() const override { return false; }
    bool refreshesUndoCount() const override { return true; }

private:
    QImage m_status;
    ZvSession* m_session = nullptr;
    ZvImage* m_handle = nullptr;
    int m_result = NotRun;
};

// Declared only: no command sets a single engine variable. The edge-finding
// values reach the engine with the analysis (ZvCmdAnalyseImage).
class ZvCmdSetVariable;

// Shared by the undo-stack commands: they need the image session.
class ZvUndoStackCommand : public ZorvecCommand {
    Q_OBJECT
public:
    using ZorvecCommand::ZorvecCommand;
    bool prepare() override;

protected:
    ZvSession* m_session = nullptr;
    int m_result = NotRun;
};

class ZvCmdUndo : public ZvUndoStackCommand {
    Q_OBJECT
public:
    explicit ZvCmdUndo(GmModel* model);
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }
    bool refreshesUndoCount() const override { return true; }
};

class ZvCmdRedo : public ZvUndoStackCommand {
    Q_OBJECT
public:
    explicit ZvCmdRedo(GmModel* model);
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }
    bool refreshesUndoCount() const override { return true; }
};

class ZvCmdClearUndoRedo : public ZvUndoStackCommand {
    Q_OBJECT
public:
    explicit ZvCmdClearUndoRedo(GmModel* model);
    void execute() override;
    void finish() override;
    bool isCancellable() const override { return false; }
    bool refreshesUndoCount() const override { return true; }
};

class ZvCmdNumAvailableUndoRedo : public ZvUndoStackCommand {
    Q_OBJECT
public:
    explicit ZvCmdNumAvailableUndoRedo(GmModel* model);
    void execute() override;
    void finish() override;

private:
    int m_undos = 0;
    int m_redos = 0;
};
