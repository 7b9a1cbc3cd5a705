/*
 * Stands in for the user by playing back queued answers. The answer methods append to one queue,
 * and the overridden questions first record what was asked, then go through take(), which pops the
 * front entry if its kind fits. Order therefore matters across kinds: a test must queue its
 * answers in the sequence the code will ask.
 */
#include "testing/ScriptedPrompt.h"

#include <QDialog>

ScriptedPrompt::ScriptedPrompt()
{
    Prompt::install(this);
}

ScriptedPrompt::~ScriptedPrompt()
{
    Prompt::install(nullptr);
}

void ScriptedPrompt::answerButton(QMessageBox::StandardButton button)
{
    Answer a{Asked::Message, {}, {}, {}, false, {}, {}};
    a.button.button = button;
    m_answers.push_back(a);
}

void ScriptedPrompt::answerCustomButton(int index)
{
    Answer a{Asked::Message, {}, {}, {}, false, {}, {}};
    a.button.customButton = index;
    m_answers.push_back(a);
}

void ScriptedPrompt::answerFile(const QString& fileName)
{
    m_answers.push_back(Answer{Asked::OpenFile, {}, fileName, {}, false, {}, {}});
}

void ScriptedPrompt::answerFile(const QString& fileName, const QString& selectedFilter)
{
    m_answers.push_back(Answer{Asked::OpenFile, {}, fileName, {}, false, {}, selectedFilter});
}

void ScriptedPrompt::answerColour(const QColor& colour)
{
    m_answers.push_back(Answer{Asked::Colour, {}, {}, colour, false, {}, {}});
}

void ScriptedPrompt::answerPrint(bool accepted)
{
    m_answers.push_back(Answer{Asked::Print, {}, {}, {}, accepted, {}, {}});
}

void ScriptedPrompt::answerDialog(std::function<int(QDialog&)> handler)
{
    m_answers.push_back(Answer{Asked::Dialog, {}, {}, {}, false, std::move(handler), {}});
}

// Looks only at the front of the queue and leaves a misfit there. With a colour and then a button
// queued, a message question counts as unexpected, and both answers stay pending until a colour is
// asked for. On false, out is untouched.
bool ScriptedPrompt::take(Asked::Kind kind, Answer& out)
{
    // Open and save questions share the file answers.
    const auto fits = [kind](Asked::Kind queued) {
        // File answers are queued as OpenFile only, so a save question has to look for that kind.
        if (kind == Asked::SaveFile) return queued == Asked::OpenFile;
        return queued == kind;
    };
    if (m_answers.empty() || !fits(m_answers.front().kind)) {
        ++m_unexpected;
        return false;
    }
    out = m_answers.front();
    m_answers.pop_front();
    return true;
}

PromptAnswer ScriptedPrompt::message(const PromptMessage& request)
{
    // Recorded before take(), so a question without an answer still shows up in asked().
    m_asked.append(Asked{Asked::Message, request.title, request.text, request.icon, request.parent, {}, {}, {}});
    m_asked.last().informativeText = request.informativeText;
    Answer a;
    if (!take(Asked::Message, a)) {
        PromptAnswer cancelled;
        // Without a Cancel button among those offered, NoButton stands for the dismissed message.
        cancelled.button = request.buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::NoButton;
        return cancelled;
    }
    return a.button;
}

QString ScriptedPrompt::fileName(Asked::Kind kind, PromptFileRequest& request)
{
    Asked asked{kind, request.caption, {}, QMessageBox::NoIcon, request.parent, {}, {}, {}};
    asked.directory = request.directory;
    asked.filter = request.filter;
    // Copied now because fileName() may overwrite the request's filter below, and asked() must
    // keep the one the caller passed.
    asked.selectedFilter = request.selectedFilter;
    m_asked.append(asked);
    Answer a;
    if (!take(kind, a)) return QString();
    // The request carries the chosen filter back to the caller; an answer without one leaves the
    // caller's own selection in place.
    if (!a.selectedFilter.isEmpty()) request.selectedFilter = a.selectedFilter;
    return a.file;
}

QString ScriptedPrompt::openFileName(PromptFileRequest& request)
{
    return fileName(Asked::OpenFile, request);
}

QString ScriptedPrompt::saveFileName(PromptFileRequest& request)
{
    return fileName(Asked::SaveFile, request);
}

QColor ScriptedPrompt::colour(const QColor&, QWidget* parent, const QString& title, QColorDialog::ColorDialogOptions)
{
    m_asked.append(Asked{Asked::Colour, title, {}, QMessageBox::NoIcon, parent, {}, {}, {}});
    Answer a;
    return take(Asked::Colour, a) ? a.colour : QColor();
}

bool ScriptedPrompt::print(QPrinter&, QWidget* parent, const PromptPrintRequest& request)
{
    m_asked.append(Asked{Asked::Print, request.title, {}, QMessageBox::NoIcon, parent, {}, {}, {}});
    Answer a;
    return take(Asked::Print, a) && a.accepted;
}

int ScriptedPrompt::exec(QDialog& dialog)
{
    m_asked.append(
        Asked{Asked::Dialog, dialog.windowTitle(), {}, QMessageBox::NoIcon, dialog.parentWidget(), {}, {}, {}});
    Answer a;
    if (!take(Asked::Dialog, a)) return QDialog::Rejected;
    // The answer has already left the queue, so a question asked from inside the handler takes the
    // next one.
    return a.dialog(dialog);
}
