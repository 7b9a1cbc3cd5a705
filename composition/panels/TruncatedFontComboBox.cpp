#include "panels/TruncatedFontComboBox.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace {
// A line edit's own default maximum length.
constexpr int kUnlimited = 32767;

// The events on which an editable combo box takes its field's text as the
// user's choice.
bool commitsText(const QEvent* event)
{
    if (event->type() == QEvent::FocusOut) return true;
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
}  // namespace

TruncatedFontComboBox::TruncatedFontComboBox(QWidget* parent) : QFontComboBox(parent)
{
    if (QLineEdit* field = lineEdit()) field->installEventFilter(this);
    limitShownLength();
}

QFont TruncatedFontComboBox::chosenFont() const
{
    return currentIndex() < 0 ? currentFont() : QFont(itemText(currentIndex()));
}

int TruncatedFontComboBox::shownLength(const QStringList& names, int fieldWidth, const QFontMetrics& metrics)
{
    const int average = std::max(metrics.averageCharWidth(), 1);
    const int fitting = fieldWidth / average;
    int shortest = kUnlimited;
    for (const QString& name : names) {
        if (name.size() <= fitting) continue;
        // The first prefix, from the estimate on, that is as wide as the field.
        for (int n = std::max(fitting, 1); n < name.size(); ++n) {
            if (metrics.horizontalAdvance(name.left(n)) >= fieldWidth) {
                shortest = std::min(shortest, n);
                break;
            }
        }
    }
    return shortest;
}

void TruncatedFontComboBox::limitShownLength()
{
    QLineEdit* field = lineEdit();
    if (!field || !field->inputMask().isEmpty()) return;
    QStringList names;
    names.reserve(count());
    for (int i = 0; i < count(); ++i) names.append(itemText(i));
    field->setMaxLength(shownLength(names, field->width(), QFontMetrics(field->font())));
    showCurrentName();
}

void TruncatedFontComboBox::showCurrentName()
{
    QLineEdit* field = lineEdit();
    if (!field || currentIndex() < 0) return;
    // Setting the name again cuts it to the maximum length, or shows more of
    // it when the field has grown. The combo box would take a changed text
    // for the user's choice of the family of that name: it is not one.
    const QSignalBlocker blocker(this);
    field->setText(itemText(currentIndex()));
}

bool TruncatedFontComboBox::eventFilter(QObject* watched, QEvent* event)
{
    QLineEdit* field = lineEdit();
    if (watched == field && commitsText(event) && currentIndex() >= 0) {
        const QString name = itemText(currentIndex());
        // A cut name the user has not edited is put back whole while the combo
        // box takes it in (some of that it finishes from the event loop), and
        // cut again afterwards.
        if (!field->isModified() && field->text() != name) {
            field->setMaxLength(kUnlimited);
            showCurrentName();
            QTimer::singleShot(0, this, &TruncatedFontComboBox::limitShownLength);
        }
    }
    return QFontComboBox::eventFilter(watched, event);
}

void TruncatedFontComboBox::resizeEvent(QResizeEvent* event)
{
    QFontComboBox::resizeEvent(event);
    limitShownLength();
}

void TruncatedFontComboBox::changeEvent(QEvent* event)
{
    QFontComboBox::changeEvent(event);
    limitShownLength();
}
