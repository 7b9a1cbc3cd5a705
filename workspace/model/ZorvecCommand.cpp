/*
 * Supplies the defaults a command inherits: prepare() succeeds, finish() and discarded() do
 * nothing, and the command is cancellable and counts as a modification. A subclass has to add only
 * execute().
 */
#include "model/ZorvecCommand.h"

#include "model/GmModel.h"

#include "log/Log.h"

ZorvecCommand::ZorvecCommand(GmModel* model, const QString& text) : m_model(model), m_text(text) {}

ZorvecCommand::~ZorvecCommand() = default;

const QString& ZorvecCommand::statusText() const
{
    return m_text;
}
QString ZorvecCommand::details() const
{
    return QString();
}
bool ZorvecCommand::prepare()
{
    return true;
}
void ZorvecCommand::finish() {}
void ZorvecCommand::discarded() {}
bool ZorvecCommand::isCancellable() const
{
    return true;
}
bool ZorvecCommand::countsAsModification() const
{
    return true;
}
bool ZorvecCommand::refreshesUndoCount() const
{
    return false;
}
void ZorvecCommand::nothing() {}

void ZorvecCommand::throwOnFault(int result)
{
    // Only 5 throws; any other code returns normally, so the caller's finish() carries on.
    if (result == 5) throw Error{};
}

void ZorvecCommand::noteResult(int result, const char* call) const
{
    if (result == NotRun || result == 0 || result == 2) return;
    logStream() << statusText() << " - " << call << " answered " << result;
    logEndLine();
}
