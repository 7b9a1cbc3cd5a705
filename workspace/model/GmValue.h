#pragma once
// An option value held as four ints: what the panel shows, what is in
// effect, the default, and the value in effect before the last apply.

#include <QVariant>
#include <QVariantList>

#include <algorithm>

class GmValueB {
public:
    virtual ~GmValueB() = default;
    virtual bool isModified() const = 0;
    virtual bool isNonDefault() const = 0;
    virtual void apply() = 0;
    virtual void commit() = 0;
    virtual void restore() = 0;
    virtual void revert() = 0;
    virtual void setToDefault() = 0;
    virtual void copyApplied(const GmValueB& other) = 0;
};

template <typename T>
class GmValue : public GmValueB {
public:
    explicit GmValue(T all = T()) : value(all), applied(all), defaultValue(all), stored(all) {}

    bool isModified() const override { return value != applied; }
    bool isNonDefault() const override { return value != defaultValue; }
    void apply() override { applied = value; }
    void commit() override { stored = applied; }
    void restore() override { applied = stored; }
    void revert() override { value = applied; }
    void setToDefault() override { value = defaultValue; }
    void copyApplied(const GmValueB& other) override { applied = static_cast<const GmValue<T>&>(other).applied; }

    // Saved as a list of value, applied, default, stored.
    QVariant save() const
    {
        return QVariantList{QVariant::fromValue(value), QVariant::fromValue(applied), QVariant::fromValue(defaultValue),
                            QVariant::fromValue(stored)};
    }
    // Loads a saved list; a list of another length leaves the value unchanged.
    void load(const QVariant& saved)
    {
        const QVariantList list = saved.toList();
        if (list.size() != 4) return;
        value = list.at(0).value<T>();
        applied = list.at(1).value<T>();
        defaultValue = list.at(2).value<T>();
        stored = list.at(3).value<T>();
    }
    // Loads a saved list and holds all four values to lo..hi: a saved list
    // comes from a file and may hold anything.
    void loadWithin(const QVariant& saved, T lo, T hi)
    {
        load(saved);
        for (T* v : {&value, &applied, &defaultValue, &stored}) *v = std::clamp(*v, lo, hi);
    }

    T value;
    T applied;
    T defaultValue;
    T stored;
};
