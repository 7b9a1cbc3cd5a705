#pragma once
// A Prompt for tests: answers each question from a queue the test fills, and
// keeps every question it was asked. A question with no answer queued is
// answered like a cancelled dialog and counted as unexpected.

#include "prompt/Prompt.h"

#include <QStringList>
#include <deque>
#include <functional>

class ScriptedPrompt : public Prompt {
public:
    // Installs itself as the program's prompt for its lifetime.
    ScriptedPrompt();
    ~ScriptedPrompt() override;

    struct Asked {
        enum Kind { Message, OpenFile, SaveFile, Colour, Print, Dialog } kind;
        QString title;  // message title, dialog caption or window title
        QString text;   // message text
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        // File questions: the starting folder or name, the filter, the filter selected.
        QString directory;
        QString filter;
        QString selectedFilter;
        QString informativeText = QString();  // a message's detail
    };

    // Answers, consumed in order by the next question of any kind.
    void answerButton(QMessageBox::StandardButton button);
    void answerCustomButton(int index);
    void answerFile(const QString& fileName);  // empty: cancelled
    // A file chosen with a filter selected in the dialog.
    void answerFile(const QString& fileName, const QString& selectedFilter);
    void answerColour(const QColor& colour);  // invalid: cancelled
    void answerPrint(bool accepted);
    // Runs against the dialog (fill in fields, press buttons) and returns its result code.
    void answerDialog(std::function<int(QDialog&)> handler);

    const QList<Asked>& asked() const { return m_asked; }
    int unexpected() const { return m_unexpected; }
    int pending() const { return int(m_answers.size()); }

    PromptAnswer message(const PromptMessage& request) override;
    QString openFileName(PromptFileRequest& request) override;
    QString saveFileName(PromptFileRequest& request) override;
    QColor colour(const QColor& initial, QWidget* parent, const QString& title,
                  QColorDialog::ColorDialogOptions options) override;
    bool print(QPrinter& printer, QWidget* parent, const PromptPrintRequest& request = {}) override;
    int exec(QDialog& dialog) override;

private:
    struct Answer {
        Asked::Kind kind;
        PromptAnswer button;
        QString file;
        QColor colour;
        bool accepted = false;
        std::function<int(QDialog&)> dialog;
        QString selectedFilter;
    };
    bool take(Asked::Kind kind, Answer& out);
    QString fileName(Asked::Kind kind, PromptFileRequest& request);

    std::deque<Answer> m_answers;
    QList<Asked> m_asked;
    int m_unexpected = 0;
};
