#pragma once
// Every modal question the program asks goes through Prompt::instance():
// message boxes, file, colour and print dialogs, and any other dialog run
// modally. The program installs DialogPrompt, which shows the real dialogs;
// tests install a scripted answerer so that nothing blocks.

#include <QAbstractPrintDialog>
#include <QColor>
#include <QColorDialog>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QString>

#include <optional>

class QDialog;
class QPrinter;
class QWidget;

struct PromptMessage {
    // A button with a text of its own, beside or instead of the standard ones.
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };

    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;  // a line of detail under the text, when not empty
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Standard buttons shown with another label ("New cutout" on the OK button).
    QMap<QMessageBox::StandardButton, QString> relabelled;
    QList<Button> customButtons;
    int defaultCustomButton = -1;  // index into customButtons, or -1
};

struct PromptAnswer {
    QMessageBox::StandardButton button = QMessageBox::NoButton;  // a standard button pressed
    int customButton = -1;                                       // or the index of a custom one

    bool is(QMessageBox::StandardButton b) const { return customButton < 0 && button == b; }
    bool isCustom(int index) const { return customButton == index; }
};

// How a print dialog is shown: its title (empty: the dialog's own) and the
// options it offers (unset: the dialog's defaults).
struct PromptPrintRequest {
    QString title;
    std::optional<QAbstractPrintDialog::PrintDialogOptions> options;
};

struct PromptFileRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString directory;  // the starting folder or file name
    QString filter;
    QString selectedFilter;
};

class Prompt {
public:
    virtual ~Prompt() = default;

    virtual PromptAnswer message(const PromptMessage& request) = 0;
    // The chosen file name, or an empty text when the user cancelled. The filter
    // the user chose is written back into the request.
    virtual QString openFileName(PromptFileRequest& request) = 0;
    virtual QString saveFileName(PromptFileRequest& request) = 0;
    // An invalid colour when the user cancelled.
    virtual QColor colour(const QColor& initial, QWidget* parent, const QString& title,
                          QColorDialog::ColorDialogOptions options = {}) = 0;
    // Whether the user accepted the print dialog for this printer.
    virtual bool print(QPrinter& printer, QWidget* parent, const PromptPrintRequest& request = {}) = 0;
    // Runs any other dialog modally; the dialog's result code.
    virtual int exec(QDialog& dialog) = 0;

    // The prompt in use; a DialogPrompt until another one is installed.
    static Prompt& instance();
    // Installs a prompt (not owned); null goes back to the real dialogs.
    static void install(Prompt* prompt);

    // Shorthand for a box with standard buttons only.
    static QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};

// The real dialogs.
class DialogPrompt : public Prompt {
public:
    PromptAnswer message(const PromptMessage& request) override;
    QString openFileName(PromptFileRequest& request) override;
    QString saveFileName(PromptFileRequest& request) override;
    QColor colour(const QColor& initial, QWidget* parent, const QString& title,
                  QColorDialog::ColorDialogOptions options) override;
    bool print(QPrinter& printer, QWidget* parent, const PromptPrintRequest& request = {}) override;
    int exec(QDialog& dialog) override;
};
