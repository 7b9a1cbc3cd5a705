#pragma once
// The edge-finding options panel: how many edges to find and their minimum
// width (with contrast and texture kept hidden), bound to the image's
// edge-finding options. Every change is applied at once and starts a new
// analysis; every new session on the photograph begins with one.

#include "widgets/PersistentWidget.h"

#include <QPointer>
#include <QWidget>

class EDOs;
class GmRegion;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QSpinBox;
class QToolButton;
class SegmentationStuff;
class SnSourceImage;

class EdgeDetectionOptions : public QWidget {
    Q_OBJECT
public:
    using Slider = PersistentWidget<QSlider, int>;
    using Radio = PersistentWidget<QRadioButton, bool>;

    EdgeDetectionOptions(bool persistable, bool liveApply, bool inGroupBox);
    ~EdgeDetectionOptions() override;

    SegmentationStuff* segmentation() const;
    QWidget* sensitivityRow() const { return m_sensitivityRow; }
    QWidget* widthRow() const { return m_widthRow; }
    QLabel* sensitivityLabel() const { return m_sensitivityLabel; }
    Slider* sensitivitySlider() const { return m_sensitivitySlider; }
    Slider* widthSlider() const { return m_widthSlider; }
    QSpinBox* widthSpinBox() const { return m_widthSpinBox; }
    QGroupBox* contrastGroup() const { return m_contrastGroup; }
    QGroupBox* textureGroup() const { return m_textureGroup; }
    // Built on the first call.
    QToolButton* defaultsButton();

signals:
    void setSensitivity(int value);
    void setWidth(int value);
    void setEdgeContrastHigh(bool on);
    void setEdgeContrastMedium(bool on);
    void setEdgeContrastLow(bool on);
    void setTextureFilterFine(bool on);
    void setTextureFilterMedium(bool on);
    void setTextureFilterCoarse(bool on);

public slots:
    void setEnablednessOfButtons();
    void applyValuesSlot();
    void resolutionChangedSlot(int oldRes, int newRes);
    void imageChangedSlot(const SnSourceImage* image);
    void activeRegionChangedSlot(GmRegion* patch);
    void sessionHasBegunSlot();

private slots:
    void revertValuesSlot();
    void setDefaultsSlot();
    void contrastChanged(int id);
    void textureFilterChanged(int id);
    void widthChangedSlot(int width);
    void sensitivityChangedSlot(int sensitivity);
    void toggleAdvanced();

private:
    void buildWidgets();
    void setPanelEnabled(bool enabled);
    void bind(SegmentationStuff* segmentation);
    void syncWidgets();
    void apply();
    EDOs* options() const;
    bool saves() const;

    // The model replaces its analysis settings when a saved masking state
    // is restored: the panel must not keep a pointer to the old ones.
    QPointer<SegmentationStuff> m_segmentation;
    QPointer<EDOs> m_edgeOptions;
    QWidget* m_sensitivityRow = nullptr;
    QLabel* m_sensitivityLabel = nullptr;
    Slider* m_sensitivitySlider = nullptr;
    QWidget* m_widthRow = nullptr;
    Slider* m_widthSlider = nullptr;
    QSpinBox* m_widthSpinBox = nullptr;
    QGroupBox* m_contrastGroup = nullptr;
    QButtonGroup* m_contrastButtons = nullptr;
    Radio* m_contrastHigh = nullptr;
    Radio* m_contrastMedium = nullptr;
    Radio* m_contrastLow = nullptr;
    QGroupBox* m_textureGroup = nullptr;
    QButtonGroup* m_textureButtons = nullptr;
    Radio* m_textureCoarse = nullptr;
    Radio* m_textureMedium = nullptr;
    Radio* m_textureFine = nullptr;
    QPointer<QToolButton> m_defaultsButton;
    QPointer<QToolButton> m_revertButton;
    QPointer<QToolButton> m_applyButton;
    QPointer<QToolButton> m_advancedButton;
    bool m_persistable;
    bool m_liveApply;
    bool m_inGroupBox;
    bool m_syncing = false;
    QString m_sensitivityName;
    QString m_widthName;
    QString m_contrastName;
    QString m_textureName;
};
