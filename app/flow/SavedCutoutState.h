#pragma once
// A finished cut-out's masking state: a temporary file holding one project
// stream, the composition item made from it, and where the trimmed cut-out
// sat in the working image. The item owns its record; the main window only
// watches the one being edited (through a guarded pointer). The file goes
// into the run's private folder (prefs/RunFolders.h), which goes with the
// run; without one into the program's temporary folder
// (fileio/PrivateFolder.h); without that either it cannot be opened.

#include "items/CutoutState.h"

#include <QPoint>
#include <QPointer>
#include <QTemporaryFile>
#include <QVariant>

class BlingItem;

class SavedCutoutState : public QTemporaryFile {
    Q_OBJECT
public:
    SavedCutoutState();
    // A new temporary file with the same bytes as the source record's file;
    // its offset is (0, 0) and it has no item yet. It is kept only when the
    // source was and every byte was copied.
    explicit SavedCutoutState(SavedCutoutState& source);
    ~SavedCutoutState() override;
    using QTemporaryFile::open;

    BlingItem* item() const { return m_item; }
    void setItem(BlingItem* item) { m_item = item; }
    QPoint offset() const { return m_offset; }
    void setOffset(const QPoint& offset) { m_offset = offset; }
    // Whether the file holds the whole state: false once writing it failed
    // (the temporary folder full), so that the cut-out cannot be edited again.
    bool isKept() const { return m_kept; }
    void setKept(bool kept) { m_kept = kept; }

    // Takes the content of a file written whole beside the record's (in the
    // same folder) as its own, at once, whatever its size: the record's file
    // (which stays open from its first opening on, as a temporary file does)
    // and its name then hold the new content, and the written file's name
    // is gone. On failure the record holds what it held, the written file is
    // removed, and why says what went wrong.
    bool takeContentOf(const QString& written, QString* why = nullptr);

    // A masking state not written into the file yet, kept until it is: a
    // close that finishes the cut-out does not write what the program is
    // about to leave. Whoever reads the file writes it first.
    void setPendingState(const QVariant& state, quint16 fingerprint);
    bool hasPendingState() const { return m_pending.isValid(); }
    QVariant pendingState() const { return m_pending; }
    quint16 pendingFingerprint() const { return m_pendingFingerprint; }
    void clearPendingState() { m_pending = QVariant(); }

    // Number of records alive (for checks that records go with their items).
    static int liveCount();
    // The folder the records' files go into, and the files written to become
    // their content (takeContentOf); empty when there is none.
    static QString folder();

protected:
    bool open(OpenMode mode) override;

private:
    BlingItem* m_item = nullptr;
    QPoint m_offset;
    bool m_kept = true;
    bool m_hasFolder = false;
    QVariant m_pending;
    quint16 m_pendingFingerprint = 0;
};

// The composition's access to the records, registered by the main window.
class SavedCutoutStateAccess : public CutoutStateAccess {
public:
    QPoint offset(const SavedCutoutState* state) const override;
    void setItem(SavedCutoutState* state, BlingItem* item) override;
    SavedCutoutState* copy(const SavedCutoutState* state) override;
    void destroy(SavedCutoutState* state) override;
};
