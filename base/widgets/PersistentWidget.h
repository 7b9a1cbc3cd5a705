#pragma once
// An input widget that reads its value from the settings store when it is
// built and, when asked to, writes it back when it is destroyed. The key is
// group + "/" + name with every space and dash removed; it is also the
// widget's object name. The widget first shows exactly the stored value; the
// caller then sets the real range (or items), which clamps it.

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QString>
#include <QVariant>

// How each widget kind shows and reports its value.
template <typename Widget, typename Value>
struct PersistentValueTraits;

template <>
struct PersistentValueTraits<QSpinBox, int> {
    static void show(QSpinBox& w, int v)
    {
        w.setRange(v, v);
        w.setValue(v);
    }
    static int value(const QSpinBox& w) { return w.value(); }
};

template <>
struct PersistentValueTraits<QSlider, int> {
    static void show(QSlider& w, int v)
    {
        w.setRange(v, v);
        w.setValue(v);
    }
    static int value(const QSlider& w) { return w.value(); }
};

template <>
struct PersistentValueTraits<QComboBox, QString> {
    static void show(QComboBox& w, const QString& v)
    {
        w.addItem(v);
        w.setCurrentIndex(w.count() - 1);
    }
    static QString value(const QComboBox& w) { return w.currentText(); }
};

template <>
struct PersistentValueTraits<QCheckBox, bool> {
    static void show(QCheckBox& w, bool v) { w.setChecked(v); }
    static bool value(const QCheckBox& w) { return w.isChecked(); }
};

template <>
struct PersistentValueTraits<QRadioButton, bool> {
    static void show(QRadioButton& w, bool v) { w.setChecked(v); }
    static bool value(const QRadioButton& w) { return w.isChecked(); }
};

// The settings key of a persistent widget: group + "/" + name without spaces and dashes.
inline QString persistentWidgetKey(const QString& group, const QString& name)
{
    static const QRegularExpression spacesAndDashes(QStringLiteral("[ -]"));
    QString key = group + QLatin1Char('/') + name;
    return key.remove(spacesAndDashes);
}

template <typename Widget, typename Value>
class PersistentWidget : public Widget {
    using Traits = PersistentValueTraits<Widget, Value>;

public:
    PersistentWidget(const QString& group, const QString& name, const Value& defaultValue, bool saveOnDestroy)
        : Widget(nullptr), saveOnDestroy(saveOnDestroy), name(name), key(persistentWidgetKey(group, name))
    {
        // A value that does not convert reads as 0, false or the empty text.
        const Value value = settings.value(key, QVariant::fromValue(defaultValue)).template value<Value>();
        Traits::show(*this, value);
        this->setObjectName(key);
    }

    ~PersistentWidget() override
    {
        if (saveOnDestroy) settings.setValue(key, QVariant::fromValue(Traits::value(*this)));
    }

    PersistentWidget(const PersistentWidget&) = delete;
    PersistentWidget& operator=(const PersistentWidget&) = delete;

    const QString& settingsKey() const { return key; }
    const QString& persistentName() const { return name; }
    bool savesOnDestroy() const { return saveOnDestroy; }
    void setSaveOnDestroy(bool save) { saveOnDestroy = save; }

private:
    bool saveOnDestroy;
    QSettings settings;
    QString name;
    QString key;
};
