// The real dialogs of the prompt: each takes the keyboard while it is open
// and hands it back to the window that had it when it closes, also where no
// window manager does so (as here, offscreen).

#include "prompt/Prompt.h"
#include "testing/WaitUntil.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Closes each modal dialog from its own event loop once it has the keyboard.
class DialogCloser : public QObject {
public:
    DialogCloser()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || QApplication::activeWindow() != modal) return;
            ++closed;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_poll.start(1);
    }
    int closed = 0;

private:
    QTimer m_poll;
};

}  // namespace

TEST(DialogPromptTest, EachDialogHandsTheKeyboardBackWhenItCloses)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitForActive(&window, "the window to become the active one at first"));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);

    DialogPrompt prompt;
    QPrinter printer;
    const struct {
        const char* name;
        std::function<void()> ask;
    } cases[] = {
        {"message",
         [&] {
             PromptMessage request;
             request.parent = &window;
             request.text = QStringLiteral("text");
             prompt.message(request);
         }},
        {"open file",
         [&] {
             PromptFileRequest request;
             request.parent = &window;
             prompt.openFileName(request);
         }},
        {"save file",
         [&] {
             PromptFileRequest request;
             request.parent = &window;
             prompt.saveFileName(request);
         }},
        {"colour", [&] { prompt.colour(Qt::red, field, QString(), {}); }},
        {"print", [&] { prompt.print(printer, &window); }},
        {"other dialog",
         [&] {
             QDialog dialog(&window);
             prompt.exec(dialog);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogCloser closer;
        c.ask();
        EXPECT_EQ(closer.closed, 1) << "the dialog never had the keyboard";
        EXPECT_TRUE(waitForActive(&window, "the window to get the keyboard back"));
        EXPECT_EQ(QApplication::focusWidget(), field);
        // Keys typed now reach the field.
        if (QWidget* focus = QApplication::focusWidget()) QTest::keyClicks(focus, QStringLiteral("k"));
        EXPECT_TRUE(field->text().endsWith(QLatin1Char('k')));
    }
}
