// The file handler's exports: the final picture (PNG, JPEG, or PDF when the
// name asks for it), the trimap and a cut-out over a checkerboard. Every file
// is written whole or not at all, and every failure is told to the user.

#include "files/FileHandler.h"

#include "document/BlingObject.h"
#include "document/BlingOutputHandler.h"
#include "fileio/WholeFile.h"
#include "files/FileHandlerHost.h"
#include "files/Trimap.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SnSourceImage.h"
#include "prompt/Prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <sys/stat.h>

namespace {

// Writes the picture under the name in the given format, whole or not at all.
bool writeImage(const QImage& picture, const QString& fileName, const QByteArray& format)
{
    QString why;
    if (wholefile::writePicture(fileName, picture, format, -1, &why)) return true;
    logStream() << "Writing " << fileName << " failed: " << why;
    logEndLine();
    return false;
}

// Whether the two names reach the same file: the same path once cleaned, or
// the same device and inode (a link, another path to the same folder, a
// second hard link).
bool isSameFile(const QString& name, const QString& other)
{
    if (name.isEmpty() || other.isEmpty()) return false;
    if (QDir::cleanPath(QFileInfo(name).absoluteFilePath()) == QDir::cleanPath(QFileInfo(other).absoluteFilePath()))
        return true;
    struct stat a {
    }, b{};
    return ::stat(QFile::encodeName(name).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(other).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The extension a filter entry names: "PNG image (*.png)" gives ".png".
QString filterExtension(const QString& filter)
{
    const qsizetype dot = filter.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || filter.size() - 1 <= dot) return QString();
    return filter.mid(dot, filter.size() - 1 - dot);
}

// A name without a suffix takes the one of the selected filter.
QString withSuffix(const QString& fileName, const QString& selectedFilter)
{
    if (!QFileInfo(fileName).suffix().isEmpty()) return fileName;
    return fileName + filterExtension(selectedFilter);
}

// The checkerboard a cut-out is shown over: 40-pixel squares, white at the
// top left of each 80-pixel tile.
QImage checkerTile()
{
    QImage tile(80, 80, QImage::Format_RGB32);
    tile.fill(Qt::white);
    QPainter painter(&tile);
    painter.fillRect(40, 0, 40, 40, QColor(128, 128, 128));
    painter.fillRect(0, 40, 40, 40, QColor(128, 128, 128));
    return tile;
}

}  // namespace

void FileHandler::notePhotographBeingFinished()
{
    const SnSourceImage* photo = m_gmModel ? m_gmModel->photo() : nullptr;
    m_photographBeingFinished = photo ? photo->fileName() : QString();
}

void FileHandler::warnOriginalFile() const
{
    Prompt::ask(dialogParent(), QMessageBox::Warning, tr("Save As"),
                tr("You can not save the generated file over the original file"), QMessageBox::Ok);
}

bool FileHandler::isPhotographFile(const QString& fileName) const
{
    const SnSourceImage* photo = m_gmModel ? m_gmModel->photo() : nullptr;
    return isSameFile(fileName, photo ? photo->fileName() : QString()) ||
           isSameFile(fileName, m_photographBeingFinished);
}

QString FileHandler::exportFileTypeFilter() const
{
    const QString png = tr("PNG image") + QStringLiteral(" (*.png)");
    const QString jpeg = tr("JPEG image") + QStringLiteral(" (*.jpg)");
    const QString separator = QStringLiteral(";;");
    return BlingOutputHandler::instance()->fileType() == 0 ? jpeg + separator + png : png + separator + jpeg;
}

bool FileHandler::writeFinalImage(const QString& fileName)
{
    // The picture writer knows no PDF: a PDF goes to the PDF output. Either
    // way the window keeps answering, with progress and Cancel once it takes
    // a while; given up, the old file stays whole.
    const bool pdf = QFileInfo(fileName).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
    QString why;
    const workwithprogress::Outcome outcome = BlingObject::instance()->saveComposition(
        dialogParent(), tr("Saving %1").arg(QFileInfo(fileName).fileName()), fileName, pdf, &why);
    if (outcome == workwithprogress::Outcome::GivenUp) {
        logStream() << "Saving the final picture to " << fileName << " was given up";
        logEndLine();
        // Named in the question of the quit that stopped it; a Cancel is the
        // user's own and leaves no mark.
        if (workwithprogress::justGivenUpByQuit())
            m_stoppedSave = fileName;
        else
            m_stoppedSave.clear();
        return false;
    }
    if (outcome == workwithprogress::Outcome::Failed) {
        logStream() << "Saving the final picture to " << fileName << " failed: " << why;
        logEndLine();
        Prompt::ask(dialogParent(), QMessageBox::Warning, tr("Save As"),
                    tr("The picture could not be saved as\n%1").arg(QDir::toNativeSeparators(fileName)),
                    QMessageBox::Ok);
        return false;
    }
    m_savedPictureCount = modificationCount();
    m_stoppedSave.clear();
    return true;
}

bool FileHandler::exportFinalImage(const QString& defaultPath)
{
    PromptFileRequest request;
    request.parent = dialogParent();
    request.caption = tr("Export Final Image As");
    request.directory = defaultPath;
    request.selectedFilter = exportFileTypeFilter().section(QStringLiteral(";;"), 0, 0);
    for (;;) {
        // The output type's entry first; the chosen filter stays in the
        // request while the dialog repeats.
        request.filter = exportFileTypeFilter();
        const QString answer = Prompt::instance().saveFileName(request);
        if (answer.isEmpty()) return false;
        const QString fileName = withSuffix(answer, request.selectedFilter);
        const QString suffix = QFileInfo(fileName).suffix().toLower();
        if (suffix == QLatin1String("jpg"))
            emit exportFileTypeChanged(0);
        else if (suffix == QLatin1String("png"))
            emit exportFileTypeChanged(1);
        else if (suffix == QLatin1String("pdf"))
            emit exportFileTypeChanged(2);
        if (isPhotographFile(fileName)) {
            warnOriginalFile();
            request.directory = fileName;
            continue;
        }
        setLastImageDir(fileName);
        // Only a name the picture was written to becomes the target of Save:
        // a failed name would fail again at every later Save.
        if (!writeFinalImage(fileName)) return false;
        m_exportFileName = fileName;
        return true;
    }
}

bool FileHandler::fileSaveSlot()
{
    if (m_exportFileName.isEmpty()) return fileSaveAsSlot();
    if (isPhotographFile(m_exportFileName)) {
        // The photograph was opened from the picture's own file: ask for another name.
        warnOriginalFile();
        return fileSaveAsSlot();
    }
    return writeFinalImage(m_exportFileName);
}

bool FileHandler::fileSaveAsSlot()
{
    return exportFinalImage(QStringLiteral("%1/%2").arg(lastImageDir(), tr("picture")));
}

void FileHandler::saveTrimapSlot()
{
    const SnSourceImage* photo = m_gmModel ? m_gmModel->photo() : nullptr;
    if (!photo) return;
    const QFileInfo info(photo->fileName());
    const QString fileName = QStringLiteral("%1/%2_trimap.png").arg(info.absolutePath(), info.completeBaseName());
    const QImage picture = trimap::fromStatus(m_gmModel->statusArray()->statusView());
    const bool saved = writeImage(picture, fileName, "png");
    Prompt::ask(dialogParent(), saved ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Save Trimap"),
                QStringLiteral("Save trimap to\n%1\n\n%2")
                    .arg(QDir::toNativeSeparators(fileName), saved ? QStringLiteral("OK") : QStringLiteral("Failed")),
                QMessageBox::Ok);
}

void FileHandler::exportCutout(const QImage& cutout, const QString& fileName)
{
    const QFileInfo info(fileName);
    PromptFileRequest request;
    request.parent = dialogParent();
    request.caption = tr("Save cutout");
    request.directory = QStringLiteral("%1/%2%3").arg(info.absolutePath(), info.completeBaseName(), tr("Cutout"));
    request.filter = tr("Cutouts (*.png)");
    request.selectedFilter = request.filter;
    const QString answer = Prompt::instance().saveFileName(request);
    if (answer.isEmpty()) return;
    const QString target = withSuffix(answer, request.selectedFilter);

    QImage picture(cutout.size(), QImage::Format_RGB32);
    if (!picture.isNull()) {
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QBrush(checkerTile()));
        painter.drawImage(0, 0, cutout);
    }
    if (!writeImage(picture, target, "PNG")) {
        Prompt::ask(dialogParent(), QMessageBox::Warning, tr("Save cutout"),
                    tr("The cutout could not be saved as\n%1").arg(QDir::toNativeSeparators(target)), QMessageBox::Ok);
    }
}

void FileHandler::exportCutout(const QImage& cutout)
{
    exportCutout(cutout, QString());
}
