#include "panels/TruncatedFontComboBox.h"

#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>

namespace {
// A line edit's own default maximum length.
constexpr int kUnlimited = 32767;
}

TruncatedFontComboBox::TruncatedFontComboBox(QWidget* parent) : QFontComboBox(parent)
{
    limitShownLength();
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
    const int length = shownLength(names, field->width(), QFontMetrics(field->font()));
    field->setMaxLength(length);
    // Setting the current name again cuts it to the new length, or shows
    // more of it when the field has grown.
    field->setText(currentIndex() >= 0 ? itemText(currentIndex()) : field->text());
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
