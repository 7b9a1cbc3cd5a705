#pragma once
// The choosers of the property panels: one input widget each (a slider, a
// colour button or a font combo box) that shows one property of the selected
// item and reports the user's changes to the group that owns it.
//
// value() and setValue() read and write the widget; setValue() blocks the
// widget's signals while it writes, so showing an item changes nothing.
//
// UniformWidget: the widget alone, placed by its owner.
// LabelledWidget: the widget in the next free row of a grid, after a label
// ("Text:" or a 16 x 16 picture) with the same tool tip; without label text
// and picture the widget spans both columns.

#include "panels/ColourButton.h"
#include "panels/TruncatedFontComboBox.h"

#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QString>

#include <functional>

template <typename T>
class ItemPropertyChooser {
public:
    virtual ~ItemPropertyChooser() = default;
    virtual T value() const = 0;
    virtual void setValue(const T& value) = 0;
};

// How a chooser reads, writes and watches its kind of widget.
namespace chooserWidget {
inline int read(const QSlider* w)
{
    return w->value();
}
inline void write(QSlider* w, int v)
{
    w->setValue(v);
}
inline void watch(QSlider* w, QObject* receiver, const std::function<void()>& changed)
{
    QObject::connect(w, &QSlider::valueChanged, receiver, [changed] { changed(); });
}

inline QColor read(const ColourButton* w)
{
    return w->colour();
}
inline void write(ColourButton* w, const QColor& v)
{
    w->setColor(v);
}
inline void watch(ColourButton* w, QObject* receiver, const std::function<void()>& changed)
{
    QObject::connect(w, &ColourButton::colorChanged, receiver, [changed] { changed(); });
}

inline QFont read(const TruncatedFontComboBox* w)
{
    return w->chosenFont();
}
inline void write(TruncatedFontComboBox* w, const QFont& v)
{
    w->setCurrentFont(v);
}
inline void watch(TruncatedFontComboBox* w, QObject* receiver, const std::function<void()>& changed)
{
    QObject::connect(w, &QComboBox::currentIndexChanged, receiver, [changed] { changed(); });
}
}  // namespace chooserWidget

template <typename T, typename W>
class ChooserWidgetBase : public ItemPropertyChooser<T> {
public:
    W* widget() const { return m_widget; }
    T value() const override { return chooserWidget::read(m_widget); }
    void setValue(const T& value) override
    {
        const QSignalBlocker blocker(m_widget);
        chooserWidget::write(m_widget, value);
    }

protected:
    // Makes the widget when none is given; `changed` runs on each of the
    // user's changes, for as long as `receiver` lives.
    ChooserWidgetBase(W* widget, const QString& toolTip, QObject* receiver, const std::function<void()>& changed)
        : m_widget(widget ? widget : new W)
    {
        m_widget->setToolTip(toolTip);
        if (changed) chooserWidget::watch(m_widget, receiver, changed);
    }

private:
    W* m_widget;
};

template <typename T, typename W>
class UniformWidget : public ChooserWidgetBase<T, W> {
public:
    UniformWidget(const QString& toolTip, QObject* receiver, const std::function<void()>& changed, W* widget = nullptr)
        : ChooserWidgetBase<T, W>(widget, toolTip, receiver, changed)
    {
    }
};

template <typename T, typename W>
class LabelledWidget : public ChooserWidgetBase<T, W> {
public:
    LabelledWidget(QGridLayout* grid, const QString& labelText, const QString& iconPath, const QString& toolTip,
                   QObject* receiver, const std::function<void()>& changed, W* widget = nullptr)
        : ChooserWidgetBase<T, W>(widget, toolTip, receiver, changed)
    {
        // An empty grid still counts one row.
        const int row = grid->count() == 0 ? 0 : grid->rowCount();
        if (labelText.isEmpty() && iconPath.isEmpty()) {
            grid->addWidget(this->widget(), row, 0, 1, 2);
            return;
        }
        m_label = new QLabel;
        if (!labelText.isEmpty()) {
            m_label->setText(QStringLiteral("%1:").arg(labelText));
        } else {
            m_label->setPixmap(QPixmap(iconPath));
            m_label->setFixedSize(16, 16);
            m_label->setScaledContents(true);
        }
        m_label->setToolTip(toolTip);
        grid->addWidget(m_label, row, 0);
        grid->addWidget(this->widget(), row, 1);
    }

    QLabel* label() const { return m_label; }

private:
    QLabel* m_label = nullptr;
};
