#pragma once
// The main window's file operations: opening a photograph (file dialog,
// command line, file-open events, received pictures), closing it, exporting
// the final picture, a cut-out and the trimap, a new cut-out or composition,
// the last-folder and recent-files entries of the settings, and the project
// stream, which holds the masking state of one photograph (a header naming
// the format, its version and the photograph, then the masking model's state
// as one variant map).

#include "import/NamedImage.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

class FileHandlerHost;
class GmModel;
class MaskingStateStore;
class QFileDevice;
class QWidget;
class SnSourceImage;

class FileHandler : public QObject {
    Q_OBJECT
    // The slot that hears the model's photograph change names it.
    Q_MOC_INCLUDE("model/SnSourceImage.h")
public:
    static constexpr quint32 kProjectMagic = 0x08E11602;
    static constexpr quint32 kProjectVersion = 11;
    // The recent-files list keeps this many entries.
    static constexpr int kMaxRecentFiles = 5;
    // The cut-out palette holds this many cut-outs.
    static constexpr int kCutoutSlots = 7;

    // Whether loadImage(NamedImage, ...) asks the unsaved-changes question first.
    enum LoseWorkCheck { CheckForLostWork = 0, NoLostWorkCheck = 1 };

    // The masking model is reached through its state store; message boxes
    // have the given widget (the main window) as parent.
    explicit FileHandler(MaskingStateStore& model, QWidget* window = nullptr);
    // The main window's handler: the host is the main window (parent of the
    // dialogs, its questions and status bar), the model the masking model.
    // The last one made is the one instance().
    FileHandler(FileHandlerHost& host, GmModel& model);
    ~FileHandler() override;

    // The main window's handler, or null.
    static FileHandler* instance();

    const QList<int>& readableVersions() const { return m_readableVersions; }
    // The description of the current project kind, named in the loader's messages.
    QString projectDescription() const { return m_projectDescription; }
    QString projectFileName() const { return m_projectFileName; }
    // Where the final picture was last exported (empty until then).
    QString exportFileName() const { return m_exportFileName; }
    // The engine thread's modification count when the final picture was last
    // saved, and when the project was (never in this program: 0).
    int savedPictureCount() const { return m_savedPictureCount; }
    int savedProjectCount() const { return m_savedProjectCount; }

    // A save that first finishes the cut-out closes the photograph before it
    // asks for a name or writes: the photograph's name is noted beforehand,
    // so that the save still refuses to go over it, and forgotten after.
    void notePhotographBeingFinished();
    void forgetPhotographBeingFinished() { m_photographBeingFinished.clear(); }

    // The file of the last save that a quit gave up (not one the user
    // cancelled), until another save ends or it is taken.
    QString takeStoppedSave() { return std::exchange(m_stoppedSave, QString()); }

    // "LastImageDir": the folder of the last photograph opened or chosen, or
    // of the last export; the home folder at first.
    static QString lastImageDir();
    // Stores the folder part of the path.
    static void setLastImageDir(const QString& path);

    QStringList recentFiles() const { return m_recentFiles; }
    QStringList recentProjects() const { return m_recentProjects; }
    // Puts an existing file first in the recent files (at most five, no
    // doubles); stores and announces the list when it changed.
    void addRecentFile(const QString& path);

    // Makes the photograph current, with an optional second picture a host
    // program handed over. On success both belong to the handler (pictures
    // the model does not take, as in a hosted run whose photograph stays,
    // are deleted); on failure the caller keeps them. True on success.
    bool setSourceImage(SnSourceImage* image, SnSourceImage* second = nullptr);
    // The export dialog, repeated until a name is chosen that may be
    // written; true when the picture was written.
    bool exportFinalImage(const QString& defaultPath);
    // The export dialog's filter: the output type's entry first.
    QString exportFileTypeFilter() const;
    // The open-image dialog's filter: every readable format, then all files.
    static QString imageFileFilter();

    bool checkCutoutSlots();
    bool confirmNewCutout();
    bool confirmCutoutDiscard();
    void resetForNewComposition();

signals:
    void recentFilesChanged(QStringList files);
    void recentProjectsChanged(QStringList files);
    // The type of a chosen export name: 0 JPEG, 1 PNG, 2 PDF.
    void exportFileTypeChanged(int type);

public slots:
    void fileOpenSlot();
    void fileCloseSlot();
    // Saves the final picture again under its export name (asking for one
    // the first time); false when nothing was written.
    bool fileSaveSlot();
    bool fileSaveAsSlot();
    void saveTrimapSlot();
    // Project files of their own are not offered (a cut-out's masking state
    // lives with the composition): these entry points do nothing.
    void projectSaveSlot();
    void projectSaveAsSlot();
    void projectLoadSlot();
    void loadProject(const QString& fileName);
    void loadProject();
    // Writes the stream at the device's current position; false when the
    // writing failed (a full disk, a device error), which the caller reports.
    bool saveProject(QFileDevice& file);
    // Writes the stream as the named file, whole or not at all.
    bool saveProject(const QString& fileName);
    void projectRevertSlot();
    void cutoutNewSlot();
    void cutoutRecentSlot(const QString& fileName);
    void cutoutDiscardSlot();
    void compositionNewSlot();
    // The masking model's photograph changed (null: closed). The main
    // window's handler hears it and has nothing to do about it.
    void imageChangedSlot(const SnSourceImage* image);
    // A file named on the command line or by a file-open event.
    void loadFile(const QString& fileName);
    // Reads the stream from the device's current position and, when every
    // part of it is sound, closes the current photograph and restores the
    // state; true when the model was restored. A refused stream leaves the
    // model as it was and says why in a warning box. The state restored is
    // handed back through `restored` when one is given.
    bool loadProject(QFileDevice& file, QVariantMap* restored = nullptr);
    // Opens a photograph file without asking anything; false when it could
    // not be read or the model refused it.
    bool loadImage(const QString& fileName);
    bool loadImage(const NamedImage& image, FileHandler::LoseWorkCheck check);
    bool loadImage(const NamedImage& image);
    // Saves the cut-out over a checkerboard as PNG, asking for the name.
    void exportCutout(const QImage& cutout, const QString& fileName);
    void exportCutout(const QImage& cutout);
    QString askImageFilename(QWidget* parent);
    QString askImageFilename();

private:
    bool writeProject(QFileDevice& file);
    bool readProject(QFileDevice& file, QVariantMap* restored);
    void warn(const QString& text) const;
    // The window dialogs are parented to: the host's, else the given one.
    QWidget* dialogParent() const;
    // The open-image dialog; the answer, empty when cancelled.
    QString openImageDialog(QWidget* parent);
    bool takeSourceImage(SnSourceImage* image);
    // Writes the final picture in the format its suffix names (PDF through
    // the PDF output); warns when it failed.
    bool writeFinalImage(const QString& fileName);
    // Whether the name reaches the open photograph's file or the one of the
    // photograph being finished.
    bool isPhotographFile(const QString& fileName) const;
    void warnOriginalFile() const;
    int modificationCount() const;

    MaskingStateStore& m_model;
    GmModel* m_gmModel = nullptr;
    FileHandlerHost* m_host = nullptr;
    QPointer<QWidget> m_window;
    QList<int> m_readableVersions;
    QString m_exportFileName;
    QString m_photographBeingFinished;
    QString m_stoppedSave;
    QString m_projectDescription;
    QString m_projectFileName;
    int m_savedPictureCount = 0;
    int m_savedProjectCount = 0;
    QStringList m_recentFiles;
    QStringList m_recentProjects;
};
