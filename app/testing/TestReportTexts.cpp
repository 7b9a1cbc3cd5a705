#include "testing/TestHooks.h"

#include "items/BlingItem.h"
#include "items/TextItems.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

QString quoted(QString text)
{
    text.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\""));
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\\n")).replace('\n', QStringLiteral("\\n"));
    return '"' + text + '"';
}

// One line on the composition's text items, in creation order: which one is
// being edited (1-based, 0 for none), whether typed keys reach it (it has the
// scene's focus and one of its views the keyboard), whether its whole text is
// selected for typing over, then every text.
QString textItemsLine()
{
    QStringList texts;
    int editing = 0;
    bool keys = false;
    bool selected = false;
    for (BlingItem* item : BlingItem::allItems()) {
        auto* text = dynamic_cast<BlingTextItem*>(item);
        if (!text) continue;
        texts << quoted(text->toPlainText());
        if (text->textInteractionFlags() == Qt::NoTextInteraction) continue;
        editing = int(texts.size());
        const auto* view = qobject_cast<QGraphicsView*>(QApplication::focusWidget());
        keys = text->hasFocus() && view && view->scene() == text->scene();
        const QTextCursor cursor = text->textCursor();
        selected = cursor.hasSelection() && cursor.selectedText() == text->toPlainText();
    }
    return QStringLiteral("texts n=%1 editing=%2 keys=%3 selected=%4 %5")
        .arg(texts.size())
        .arg(editing)
        .arg(keys ? 1 : 0)
        .arg(selected ? 1 : 0)
        .arg(texts.join(' '));
}

}  // namespace

namespace testhooks {

void reportTextItems(QObject* parent)
{
    auto* poll = new QTimer(parent);
    QObject::connect(poll, &QTimer::timeout, poll, [last = QString()]() mutable {
        const QString line = textItemsLine();
        if (line == last) return;
        last = line;
        std::fprintf(stderr, "tessaly: %s\n", qPrintable(line));
        std::fflush(stderr);
    });
    poll->start(5);
}

}  // namespace testhooks
