/*
 * Sets up the handler and carries the masking state between the model and a project stream. A save
 * by name opens a QSaveFile, passes it to the device overload, which turns exceptions from
 * writeProject into a plain false, and commits only when that succeeded. A load copies what it
 * needs from the model into a request, lets a worker fill a shared result, and then turns the
 * result's stage into a message. The model is closed and restored last, after every check has
 * passed, so a refused stream costs the user nothing.
 */
#include "files/FileHandler.h"

#include "fileio/WholeFile.h"
#include "files/FileHandlerHost.h"
#include "files/ProjectStreamReading.h"
#include "files/ProjectStreamScan.h"
#include "files/ProjectStreamWriter.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "prefs/SettingsGuard.h"
#include "prompt/Prompt.h"
#include "shapes/StateMetaTypes.h"
#include "state/MaskingState.h"
#include "state/MaskingStateStore.h"

#include "document/BlingOutputHandler.h"

#include <QBuffer>
#include <QDataStream>
#include <QFileDevice>
#include <QGuiApplication>
#include <QSaveFile>
#include <QSettings>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Added to the largest state size in readProject, so that a state of exactly that size still
// passes the limit.
constexpr qsizetype kHeaderSize = 10;

// Qt stacks override cursors, so each set needs its restore. The destructor does it even when
// writeProject is left by an exception.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// Not owned. Set only by the constructor that takes a host.
FileHandler* theHandler = nullptr;

}  // namespace

// Leaves m_gmModel and m_host null: such a handler reads no recent files, does not become
// instance(), and restores states through the MaskingStateStore alone.
FileHandler::FileHandler(MaskingStateStore& model, QWidget* window) : m_model(model), m_window(window)
{
    m_readableVersions << 8 << 9 << 10 << 11;
    registerStateMetaTypes();
}

FileHandler::FileHandler(FileHandlerHost& host, GmModel& model) : m_model(model), m_gmModel(&model), m_host(&host)
{
    m_readableVersions << 8 << 9 << 10 << 11;
    registerStateMetaTypes();
    // Instances that run side by side each add theirs to the user's list.
    settingsguard::mergeListItems(QStringLiteral("FileHandling/RecentFiles"), kMaxRecentFiles);
    QSettings settings;
    settings.beginGroup(QStringLiteral("FileHandling"));
    m_recentFiles = settings.value(QStringLiteral("RecentFiles")).toStringList();
    m_recentProjects = settings.value(QStringLiteral("RecentProjects")).toStringList();
    settings.endGroup();
    // The type picked in the export dialog goes to the output handler, whose fileType() decides
    // which filter entry the dialog lists first.
    connect(this, &FileHandler::exportFileTypeChanged, BlingOutputHandler::instance(),
            &BlingOutputHandler::fileTypeChoosen);
    connect(&model, &GmModel::tellImageChanged, this, &FileHandler::imageChangedSlot);
    theHandler = this;
}

FileHandler::~FileHandler()
{
    // With handlers A and then B made, destroying A must leave B registered, so the pointer is
    // cleared only by its current holder.
    if (theHandler == this) theHandler = nullptr;
}

FileHandler* FileHandler::instance()
{
    return theHandler;
}

// m_window is a QPointer: once that widget is gone the dialogs get a null parent, not a dangling
// one.
QWidget* FileHandler::dialogParent() const
{
    if (m_host) return m_host->hostWindow();
    return m_window;
}

void FileHandler::warn(const QString& text) const
{
    Prompt::ask(dialogParent(), QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

bool FileHandler::saveProject(QFileDevice& file)
{
    try {
        return writeProject(file);
    } catch (const std::exception& e) {
        logStream() << "Writing the masking state failed: " << e.what();
        logEndLine();
        return false;
    }
}

bool FileHandler::writeProject(QFileDevice& file)
{
    WaitCursor wait;
    // A file holds back what it was given; only the flush shows a full disk.
    const bool written = projectstream::writeStream(file, m_model.photoFingerprint(), m_model.saveState()) &&
                         file.error() == QFileDevice::NoError && file.flush();
    if (!written) {
        logStream() << "Writing the masking state to \"" << file.fileName() << "\" failed: " << file.errorString();
        logEndLine();
    }
    return written;
}

bool FileHandler::saveProject(const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        logStream() << "Cannot write the masking state to \"" << fileName << "\": " << file.errorString();
        logEndLine();
        return false;
    }
    // The device overload has already logged the cause. Cancelling drops the temporary file, and a
    // file already under the name stays as it was.
    if (!saveProject(static_cast<QFileDevice&>(file))) {
        file.cancelWriting();
        return false;
    }
    QString why;
    // The data sits in a temporary file until this point, so a failure to put it in place shows up
    // only here.
    if (!wholefile::commit(file, &why)) {
        logStream() << "Writing the masking state to \"" << fileName << "\" failed: " << why;
        logEndLine();
        return false;
    }
    return true;
}

// readProject warns about each refusal itself; this catch adds a box for exceptions, which would
// otherwise leave a slot.
bool FileHandler::loadProject(QFileDevice& file, QVariantMap* restored)
{
    try {
        return readProject(file, restored);
    } catch (const std::exception& e) {
        logStream() << "Reading the masking state failed: " << e.what();
        logEndLine();
        warn(tr("File is not of the correct format \n%1").arg(m_projectFileName));
        return false;
    }
}

bool FileHandler::readProject(QFileDevice& file, QVariantMap* restored)
{
    const QString formatText = tr("File is not of the correct format \n%1").arg(m_projectFileName);
    // No state is larger: a larger file is refused before it is read.
    const qint64 limit = kHeaderSize + projectstream::kMaxStateBytes;
    // Counted from the current position, not the start: a 1000-byte file at position 200 has 800
    // available. The same limit goes to the worker as maxBytes, because the file can still grow
    // after this check.
    const qint64 available = file.size() - file.pos();
    if (available > limit) {
        logStream() << "Masking state refused: its " << available << " bytes are more than any state has";
        logEndLine();
        warn(formatText);
        return false;
    }
    // The stream is read, judged and its pictures decoded (and set up for
    // the program's own photograph) on a thread of its own, from the file
    // itself: what is still buffered for it is written first.
    if (file.openMode() & QIODevice::WriteOnly) file.flush();
    // Everything the worker must know about the model is copied here on the calling thread, so the
    // job itself is given no reference to the model.
    projectstream::ReadRequest request;
    request.fileName = file.fileName();
    request.offset = file.pos();
    request.maxBytes = limit;
    request.readableVersions = m_readableVersions;
    request.startMode = m_model.startMode();
    request.hasPhoto = m_model.hasPhoto();
    request.photoFingerprint = m_model.photoFingerprint();
    request.setUpPhotograph = m_gmModel != nullptr;
    // Shared with the job's lambda, so the result lives as long as either side uses it.
    auto result = std::make_shared<projectstream::ReadBack>();
    const workwithprogress::Outcome outcome = workwithprogress::run(
        dialogParent(), tr("Opening the cut-out"), [request, result](const JobControl& control, QString&) {
            return projectstream::readBack(request, *result, control);
        });
    // No warning box, since nothing was wrong with the file. The model has not been touched yet.
    if (outcome == workwithprogress::Outcome::GivenUp) {
        logStream() << "Reading the masking state was given up";
        logEndLine();
        return false;
    }
    using projectstream::ReadStage;
    switch (result->stage) {
    case ReadStage::NotRead:
        logStream() << "Masking state refused: the file could not be read: " << result->why;
        logEndLine();
        warn(formatText);
        return false;
    case ReadStage::TooLarge:
        logStream() << "Masking state refused: the file grew past the size of any state";
        logEndLine();
        warn(formatText);
        return false;
    case ReadStage::BadHeader: warn(formatText); return false;
    case ReadStage::UnknownVersion:
        // The two names are filled in by one arg call, so a percent sign and digit inside a file
        // name is not taken for a place marker.
        warn(tr("Cannot load unsupported version %1 of %2 file \n%3")
                 .arg(result->version)
                 .arg(m_projectDescription, m_projectFileName));
        return false;
    case ReadStage::OtherPhotograph:
        warn(tr("Cannot load %1 file\n\n%2\n\nbecause it was not created from the current image")
                 .arg(m_projectDescription, m_projectFileName));
        return false;
    case ReadStage::BadMap:
        logStream() << "Masking state refused: the stream's map is damaged or holds more than a state can";
        logEndLine();
        warn(formatText);
        return false;
    case ReadStage::Unreadable:
        logStream() << "Masking state refused: the stream's map cannot be read";
        logEndLine();
        warn(formatText);
        return false;
    case ReadStage::Read: break;
    }
    const QVariantMap& map = result->state;
    // The last check before anything is lost: the current photograph is closed only after the
    // model has agreed to the new state.
    if (!m_model.acceptsState(map)) {
        logStream() << "Masking state refused: it does not fit the photograph or lacks a part";
        logEndLine();
        warn(formatText);
        return false;
    }
    if (!m_model.closeImage()) return false;
    if (m_gmModel)
        m_gmModel->restoreState(map, std::move(result->ready));
    else
        m_model.restoreState(map);
    // Filled only on success; after a failure the caller's map is unchanged.
    if (restored) *restored = map;
    return true;
}
