#include "flow/SavedCutoutState.h"

#include "fileio/PrivateFolder.h"

#include <atomic>

namespace {
std::atomic<int> liveRecords{0};
}

SavedCutoutState::SavedCutoutState()
{
    ++liveRecords;
    // Qt's own template would begin at the root when its temporary folder is missing.
    const QString folder = temporaryFolder();
    m_hasFolder = !folder.isEmpty();
    if (m_hasFolder) setFileTemplate(folder + QStringLiteral("/Tessaly.XXXXXX"));
}

SavedCutoutState::SavedCutoutState(SavedCutoutState& source) : SavedCutoutState()
{
    m_kept = false;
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

bool SavedCutoutState::open(OpenMode mode)
{
    if (!m_hasFolder) {
        setErrorString(QStringLiteral("no temporary folder"));
        return false;
    }
    return QTemporaryFile::open(mode);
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
