#pragma once
// One engine operation. prepare() runs in the GUI thread and gathers what the
// operation needs, execute() runs in the engine worker and calls the engine,
// finish() runs in the GUI thread again and applies the results. A submitted
// command belongs to the engine thread, which deletes it.

#include <QObject>
#include <QPointer>
#include <QString>

#include "model/GmModel.h"

class ZorvecCommand : public QObject {
    Q_OBJECT
public:
    // Thrown by finish() when the engine reports a faulted library.
    struct Error {
        int code = 5;
        QString message = QStringLiteral("Library Fault");
    };

    // A result code that was never set: execute() did not run.
    static constexpr int NotRun = -1;

    ZorvecCommand(GmModel* model, const QString& text);
    ~ZorvecCommand() override;

    virtual const QString& statusText() const;
    virtual QString details() const;
    virtual bool prepare();
    virtual void execute() = 0;
    virtual void finish();
    virtual void discarded();
    virtual bool isCancellable() const;
    virtual bool countsAsModification() const;
    virtual bool refreshesUndoCount() const;

    bool mustRun() const { return m_mustRun; }
    void setMustRun(bool mustRun) { m_mustRun = mustRun; }
    GmModel* model() const { return m_model; }

    // Throws Error for the faulted-library code.
    static void throwOnFault(int result);
    // Logs an engine answer other than success, cancel or "not run"; the
    // command then goes on as after success.
    void noteResult(int result, const char* call) const;

signals:
    void unUsed();
    void stateChanged();

public slots:
    // Part of every command's slot interface; it does nothing.
    void nothing();

protected:
    QPointer<GmModel> m_model;

private:
    QString m_text;
    bool m_mustRun = false;
};
