#include "flow/SavedCutoutState.h"

#include "fileio/PrivateFolder.h"
#include "prefs/RunFolders.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> liveRecords{0};
}

SavedCutoutState::SavedCutoutState()
{
    ++liveRecords;
    // Qt's own template would begin at the root when its temporary folder is missing.
    const QString folder = SavedCutoutState::folder();
    m_hasFolder = !folder.isEmpty();
    if (m_hasFolder) setFileTemplate(folder + QStringLiteral("/Tessaly.XXXXXX"));
}

SavedCutoutState::SavedCutoutState(SavedCutoutState& source) : SavedCutoutState()
{
    m_kept = false;
    // A state not written yet goes with the copy as it is.
    if (source.hasPendingState()) {
        setPendingState(source.pendingState(), source.pendingFingerprint());
        m_kept = source.isKept();
        return;
    }
    // Opening creates the file; a copy that cannot be made stays empty.
    if (!open(QIODevice::ReadWrite)) return;
    if (!source.open(QIODevice::ReadWrite)) {
        close();
        return;
    }
    source.seek(0);
    char buffer[1024];
    bool whole = true;
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0) whole = false;
        if (got <= 0) break;
        if (write(buffer, got) != got) {
            whole = false;
            break;
        }
    }
    m_kept = source.isKept() && whole && flush();
    source.close();
    close();
}

SavedCutoutState::~SavedCutoutState()
{
    --liveRecords;
}

QString SavedCutoutState::folder()
{
    // The run's folder goes at the run's end, and a later start removes it
    // when the run could not (killed, crashed): no state outlives its run.
    const QString run = runfolders::currentRunFolder();
    return run.isEmpty() ? temporaryFolder() : run;
}

bool SavedCutoutState::open(OpenMode mode)
{
    if (!m_hasFolder) {
        setErrorString(QStringLiteral("no temporary folder"));
        return false;
    }
    return QTemporaryFile::open(mode);
}

bool SavedCutoutState::takeContentOf(const QString& written, QString* why)
{
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        QFile::remove(written);
        return false;
    };
    if (isOpen()) close();
    // The first opening makes the record's file; every later one reuses it.
    if (!open()) return fail(errorString());
    // A temporary file may be made without a name, which it is given when
    // first asked for: given now, to the file held so far, rather than to the
    // written one below, which would then keep its own name besides for
    // as long as the process holds it open.
    const QString name = fileName();
    const int held = handle();
    const int fresh = ::open(QFile::encodeName(written).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 || fresh < 0) {
        close();
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The open file now is the written one; the old one goes when nothing holds it.
    const bool taken = ::dup2(fresh, held) >= 0;
    const int error = errno;
    ::close(fresh);
    close();
    if (!taken) return fail(QString::fromLocal8Bit(std::strerror(error)));
    // And so is the name, so that the record's end removes the new content.
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(name).constData()) != 0)
        QFile::remove(written);
    return true;
}

void SavedCutoutState::setPendingState(const QVariant& state, quint16 fingerprint)
{
    m_pending = state;
    m_pendingFingerprint = fingerprint;
}

int SavedCutoutState::liveCount()
{
    return liveRecords;
}

QPoint SavedCutoutStateAccess::offset(const SavedCutoutState* state) const
{
    return state ? state->offset() : QPoint();
}

void SavedCutoutStateAccess::setItem(SavedCutoutState* state, BlingItem* item)
{
    if (state) state->setItem(item);
}

SavedCutoutState* SavedCutoutStateAccess::copy(const SavedCutoutState* state)
{
    if (!state) return nullptr;
    return new SavedCutoutState(*const_cast<SavedCutoutState*>(state));
}

void SavedCutoutStateAccess::destroy(SavedCutoutState* state)
{
    delete state;
}
