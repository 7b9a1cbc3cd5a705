#pragma once
// The edge-blending panel: the width of the blend band made automatically at
// delete edges, and the ratio of Feather to Smart blending, applied at once
// to the image's blending values.

#include "widgets/PersistentWidget.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

class BlendingStuff;
class QCheckBox;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class SnSourceImage;

// The base of the blending panels.
class BlendOptsWidget : public QWidget {
    Q_OBJECT
public:
    explicit BlendOptsWidget(bool persistable) : m_persistable(persistable) {}

    // Sets the widgets from a set of values; the panel's target takes the
    // steps the widgets offer.
    virtual void showValues(const BlendingStuff& values) = 0;
    // Writes the widgets' values into a set of values.
    virtual void readValues(BlendingStuff& values) = 0;
    virtual void buildUi(QVBoxLayout* layout) = 0;

protected:
    bool m_persistable;
};

class CommonBlendOptsWidget : public BlendOptsWidget {
    Q_OBJECT
public:
    enum BlendWidths { None = 0, Thin = 1, Medium = 2, Thick = 3 };
    Q_ENUM(BlendWidths)

    using WidthCombo = PersistentWidget<QComboBox, QString>;
    using RatioSlider = PersistentWidget<QSlider, int>;

    CommonBlendOptsWidget(bool persistable, bool global, bool inGroupBox);
    ~CommonBlendOptsWidget() override;

    void showValues(const BlendingStuff& values) override;
    void readValues(BlendingStuff& values) override;
    void buildUi(QVBoxLayout* layout) override;

    QWidget* widthRow() const { return m_widthRow; }
    QWidget* ratioRow() const { return m_ratioRow; }
    WidthCombo* widthCombo() const { return m_widthCombo; }
    RatioSlider* ratioSlider() const { return m_ratioSlider; }
    QLabel* ratioLabel() const { return m_ratioLabel; }
    static const QStringList& ratioNames();
    static float widthValue(BlendWidths w);

signals:
    void setAutoBlueWidth(int);
    void setBlendRatio(int);

public slots:
    void setAutoBlueWidthToChoice(CommonBlendOptsWidget::BlendWidths w);
    void setBinaryBlendRatio(bool soften);

private slots:
    void autoBlueWidthChangedSlot(int index);
    void blendRatioChangedBySliderSlot(int position);
    void useBlendRatioFromImageSlot(bool on);
    void imageBlendRatioChangedSlot(float value);
    void enableStandardBlendingSlot(bool enable);
    void imageChangedSlot(const SnSourceImage* image);

private:
    // The values a change goes to: the image's (patches keep theirs). They
    // belong to the model, and changes go through its setters.
    const BlendingStuff* target() const;
    void applyRatioPosition(int position);
    void applyValues(const BlendingStuff& values);
    void setPanelEnabled(bool enabled);
    bool saves() const;

    bool m_global;
    QWidget* m_widthRow = nullptr;
    WidthCombo* m_widthCombo = nullptr;
    QStringList m_widthNames;
    QVector<float> m_widthValues;
    RatioSlider* m_ratioSlider = nullptr;
    QGroupBox* m_groupBox = nullptr;
    QCheckBox* m_useImageSetting = nullptr;
    QWidget* m_ratioRow = nullptr;
    QLabel* m_ratioLabel = nullptr;
    QString m_widthName;
    QString m_ratioName;
    bool m_inGroupBox;
};
