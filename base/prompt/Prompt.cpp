/*
 * Routes each modal question to one current answerer and, with the real dialogs, returns the
 * keyboard afterwards. A question starts at instance(), which picks the installed prompt or a
 * built-in DialogPrompt; ask() merely packs its arguments into a request for message(). The choice
 * sits in a plain global without a lock. The dialog methods each hold a KeyboardBack, which notes
 * the active window when made and reactivates it when destroyed, so it has to exist before the
 * dialog opens.
 */
#include "prompt/Prompt.h"

#include "prompt/KeyboardBack.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>

namespace {
Prompt* installedPrompt = nullptr;
}  // namespace

Prompt& Prompt::instance()
{
    static DialogPrompt dialogs;
    return installedPrompt ? *installedPrompt : dialogs;
}

void Prompt::install(Prompt* prompt)
{
    // The pointer is kept as it is, so the prompt must outlive its use or be replaced by null
    // first.
    installedPrompt = prompt;
}

QMessageBox::StandardButton Prompt::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    PromptMessage request;
    request.parent = parent;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    return instance().message(request).button;
}

PromptAnswer DialogPrompt::message(const PromptMessage& request)
{
    QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
    if (!request.informativeText.isEmpty()) box.setInformativeText(request.informativeText);
    // A relabelled button that is not among the request's buttons gives a null here and is
    // skipped.
    for (auto it = request.relabelled.cbegin(); it != request.relabelled.cend(); ++it)
        if (QAbstractButton* b = box.button(it.key())) b->setText(it.value());
    QList<QPushButton*> custom;
    for (const PromptMessage::Button& b : request.customButtons) custom.append(box.addButton(b.text, b.role));
    // An index outside the list falls through to the standard default: with two custom buttons, 2
    // is treated like -1.
    if (request.defaultCustomButton >= 0 && request.defaultCustomButton < custom.size())
        box.setDefaultButton(custom[request.defaultCustomButton]);
    else if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    {
        // The inner scope gives the keyboard back as soon as exec() returns, while the box still
        // lives to be asked which button was clicked.
        const KeyboardBack back;
        box.exec();
    }

    PromptAnswer answer;
    QAbstractButton* clicked = box.clickedButton();
    // The cast serves only to compare pointers; a standard button is not in the list and gives -1.
    const int index = custom.indexOf(static_cast<QPushButton*>(clicked));
    if (clicked && index >= 0)
        answer.customButton = index;
    else
        answer.button = box.standardButton(clicked);
    return answer;
}

QString DialogPrompt::openFileName(PromptFileRequest& request)
{
    const KeyboardBack back;
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory, request.filter,
                                        &request.selectedFilter);
}

QString DialogPrompt::saveFileName(PromptFileRequest& request)
{
    const KeyboardBack back;
    return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory, request.filter,
                                        &request.selectedFilter);
}

QColor DialogPrompt::colour(const QColor& initial, QWidget* parent, const QString& title,
                            QColorDialog::ColorDialogOptions options)
{
    const KeyboardBack back;
    return QColorDialog::getColor(initial, parent, title, options);
}

bool DialogPrompt::print(QPrinter& printer, QWidget* parent, const PromptPrintRequest& request)
{
    // Declared before the dialog and so destroyed after it: the keyboard returns once the dialog
    // is gone.
    const KeyboardBack back;
    QPrintDialog dialog(&printer, parent);
    if (!request.title.isEmpty()) dialog.setWindowTitle(request.title);
    if (request.options) dialog.setOptions(*request.options);
    return dialog.exec() == QDialog::Accepted;
}

int DialogPrompt::exec(QDialog& dialog)
{
    const KeyboardBack back;
    return dialog.exec();
}
