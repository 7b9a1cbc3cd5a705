/*
 * Shows the image's edge-blending width and ratio as a combo box and a slider, and passes changes
 * on to the current GmModel. Data runs both ways: showValues() sets the widgets from the model's
 * values, while the slots turn a combo index or slider position back into a float for the model's
 * setters. The widgets offer only fixed steps, so showing a value also writes its rounded form
 * back to the model. The ratio falls from 1.0 (all Feather) to 0.0 (all Smart) as the slider goes
 * from 0 to 8. buildUi() must run before anything that touches the rows.
 */
#include "options/CommonBlendOptsWidget.h"

#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "prefs/SnAppPrefs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <cmath>

namespace {
const QString blendingGroup = QStringLiteral("BlendingOptions");
// Indexed by BlendWidths and by the combo box's entries, so the enum, this table and m_widthNames
// must keep the same order and length.
const QVector<float> widthValueTable{0.0f, 0.15f, 0.75f, 1.5f};
}  // namespace

const QStringList& CommonBlendOptsWidget::ratioNames()
{
    // One label per slider position: 0 is all Feather, 4 the even mix, 8 all Smart. The ratio
    // itself is computed from the position as 1 - position / 8, so a label added or removed here
    // also needs the 8 changed in those formulas.
    static const QStringList names{QStringLiteral("5:0"), QStringLiteral("4:1"), QStringLiteral("3:1"),
                                   QStringLiteral("2:1"), QStringLiteral("1:1"), QStringLiteral("1:2"),
                                   QStringLiteral("1:3"), QStringLiteral("1:4"), QStringLiteral("0:5")};
    return names;
}

float CommonBlendOptsWidget::widthValue(BlendWidths w)
{
    // A number outside the table gives the Thin width, 0.15.
    return widthValueTable.value(int(w), widthValueTable.at(Thin));
}

CommonBlendOptsWidget::CommonBlendOptsWidget(bool persistable, bool global, bool inGroupBox)
    : BlendOptsWidget(persistable),
      m_global(global),
      m_widthNames{tr("None"), tr("Thin"), tr("Medium"), tr("Thick")},
      m_widthValues(widthValueTable),
      m_widthName(tr("Blend Width")),
      m_ratioName(tr("Intelligent Blending")),
      m_inGroupBox(inGroupBox)
{
    setEnabled(false);
    if (GmModel* model = GmModel::current())
        connect(model, &GmModel::tellImageChanged, this, &CommonBlendOptsWidget::imageChangedSlot);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    buildUi(layout);
    // Needs the rows that buildUi() has just made. The panel starts disabled even when the model
    // already has values; imageChangedSlot() enables it.
    setPanelEnabled(false);
    if (const BlendingStuff* values = target()) {
        if (m_persistable && SnAppPrefs::optionsPersist()) {
            // With persistence on, the flow is reversed: the widgets hold the stored settings,
            // which are read into a copy and sent on by applyValues(). The model's own object is
            // const here, because changes must go through its setters.
            BlendingStuff remembered = *values;
            readValues(remembered);
            applyValues(remembered);
        } else {
            showValues(*values);
        }
    }
}

CommonBlendOptsWidget::~CommonBlendOptsWidget() = default;

bool CommonBlendOptsWidget::saves() const
{
    return m_persistable && SnAppPrefs::optionsPersist();
}

void CommonBlendOptsWidget::buildUi(QVBoxLayout* layout)
{
    const bool save = saves();
    const QString blending = tr("Edge Blending");

    m_widthRow = new QWidget();
    m_widthRow->setToolTip(tr("Thickness of automatically created blend mask"));
    auto* widthLayout = new QHBoxLayout(m_widthRow);
    widthLayout->setContentsMargins(0, 0, 0, 0);
    widthLayout->addWidget(new QLabel(m_widthName + QStringLiteral(": ")));
    m_widthCombo = new WidthCombo(blendingGroup, QStringLiteral("Blend Width"), tr("Thin"), save);
    // Taken before clear(), which empties the box, and then looked up among the real entries.
    const QString stored = m_widthCombo->currentText();
    m_widthCombo->clear();
    m_widthCombo->addItems(m_widthNames);
    // A stored text from another language, or an edited settings file,
    // matches no entry: it reads as "Thin".
    const int index = m_widthCombo->findText(stored);
    m_widthCombo->setCurrentIndex(index >= 0 ? index : int(Thin));
    widthLayout->addWidget(m_widthCombo);
    // activated comes from the user's choice and not from setCurrentIndex(), which is why
    // showValues() calls the slot itself.
    connect(m_widthCombo, &QComboBox::activated, this, &CommonBlendOptsWidget::autoBlueWidthChangedSlot);
    m_widthRow->setWhatsThis(
        QStringLiteral("<p><b>%1&mdash;%2</b></p>%3").arg(blending, m_widthName, QString()) +
        tr("<p>Use the drop down menu to select one of the following options:</p><ul><li><b>None</b>: No blend mask "
           "will be applied.</li><li><b>Thin</b>: A thin blend mask will be applied.</li><li><b>Medium</b>: A "
           "medium-thickness blend mask will be applied to edges that are less sharp.</li><li><b>Thick</b>: A blend "
           "mask with a thickness appropriate to the sharpness of the edge will be applied.</li></ul><p><b><i>"
           "Consider: </i></b>Using Thin blend mask when there is a lot of noise on an edge (such as with "
           "compression artefacts) and using Thick blend mask on clean edges where you want to bring out all the "
           "edge detail (such as an edge going into and out of focus).</p>") +
        tr("<p>Determines the thickness of <b>Blend</b> automatically created at the edges of <b>Delete</b> "
           "whenever <b>Delete</b> is painted in the image.</p><p><b>Blend</b> separates the old background colors "
           "in your image from the edges of your product or object so you get a natural fit when placing the "
           "product over a new background later.</p>"));

    m_ratioRow = new QWidget();
    m_ratioRow->setToolTip(tr("Ratio of Feather and Smart blending across the edge"));
    m_ratioRow->setWhatsThis(
        QStringLiteral("<p><b>%1&mdash;%2</b></p>").arg(blending, m_ratioName) +
        tr("<p>%1 has two methods for blending the edges along the cut-out border:</p><ul><li><b>Feather</b>: "
           "simple, even transition across the edge which ignores the character of the edge.</li><li><b>Smart</b>: "
           "uses the characteristics of color and texture variations around and across an edge.</li></ul><p>Use the "
           "slider in the <b>Edge Blending</b> palette to set the ratio of <b>Feather</b> to <b>Smart</b> blending. "
           "Movng the slider towards Smart blending ensures that for average color and texture variations across an "
           "edge, Smart blending will be automatically selected. Set the slider the other way and for average "
           "variations Feather blending will be selected.</p><p><b><i>Note</i></b>: <b>Smart</b> blending typically "
           "produces higher quality results. However, if an edge has low contrast or a lot of noise (extreme color "
           "and texture variations), the edge produced may be uneven. In such circumstances, <b>Feather</b> "
           "blending should be used.</p>")
            .arg(WorkspaceHost::productName()));
    auto* ratioLayout = new QHBoxLayout(m_ratioRow);
    ratioLayout->setContentsMargins(0, 0, 0, 0);
    m_ratioLabel = new QLabel();
    ratioLayout->addWidget(m_ratioLabel);
    ratioLayout->addSpacing(6);
    ratioLayout->addWidget(new QLabel(tr("Feather  ")));
    m_ratioSlider = new RatioSlider(blendingGroup, QStringLiteral("Intelligent Blending"), 0, save);
    m_ratioSlider->setOrientation(Qt::Horizontal);
    m_ratioSlider->setRange(0, int(ratioNames().size()) - 1);
    m_ratioSlider->setSingleStep(1);
    ratioLayout->addWidget(m_ratioSlider);
    ratioLayout->addWidget(new QLabel(tr("  Smart")));
    // Connected after the range is set, so that the set-up cannot reach applyRatioPosition() while
    // m_groupBox is still null.
    connect(m_ratioSlider, &QSlider::valueChanged, this, &CommonBlendOptsWidget::blendRatioChangedBySliderSlot);

    // The group box and the check box are made in every mode, since other methods use them without
    // a null check. They are shown only where the mode needs them.
    m_groupBox = new QGroupBox(this);
    m_useImageSetting = new QCheckBox(tr("Use setting from entire image"), this);
    m_useImageSetting->setToolTip(tr("Lock Patch %1 to whole image Intelligent Blending").arg(m_ratioName));
    m_groupBox->hide();
    m_useImageSetting->hide();
    if (!m_global) {
        ratioLayout->addWidget(m_useImageSetting);
        m_useImageSetting->show();
        // setChecked() does not send clicked, so showValues() can set the box without coming back
        // through the slot.
        connect(m_useImageSetting, &QCheckBox::clicked, this, &CommonBlendOptsWidget::useBlendRatioFromImageSlot);
    }
    if (m_inGroupBox) {
        auto* groupLayout = new QVBoxLayout(m_groupBox);
        groupLayout->addWidget(m_widthRow);
        groupLayout->addWidget(m_ratioRow);
        m_groupBox->show();
        layout->addWidget(m_groupBox);
    } else {
        layout->addWidget(m_widthRow);
        layout->addWidget(m_ratioRow);
    }
}

const BlendingStuff* CommonBlendOptsWidget::target() const
{
    GmModel* model = GmModel::current();
    return model ? model->blendingStuff() : nullptr;
}

void CommonBlendOptsWidget::setPanelEnabled(bool enabled)
{
    // The rows may live on a tool's page rather than in this widget.
    setEnabled(enabled);
    m_widthRow->setEnabled(enabled);
    m_ratioRow->setEnabled(enabled);
}

void CommonBlendOptsWidget::showValues(const BlendingStuff& values)
{
    int nearest = 0;
    for (int i = 1; i < m_widthValues.size(); ++i)
        if (std::fabs(m_widthValues.at(i) - values.autoBlueWidthF_) <
            std::fabs(m_widthValues.at(nearest) - values.autoBlueWidthF_))
            nearest = i;
    m_widthCombo->setCurrentIndex(nearest);
    autoBlueWidthChangedSlot(nearest);
    // Blocked so that setValue() does not apply the ratio itself. The call to applyRatioPosition()
    // below does it once, even when the slider already stands at the right position and would send
    // no signal.
    const bool blocked = m_ratioSlider->blockSignals(true);
    // Adding 0.5 rounds to the nearest position: a ratio of 0.7 gives 8 * 0.3 + 0.5 = 2.9, cut to
    // 2, which reaches the model as 0.75.
    m_ratioSlider->setValue(int(8 * (1 - values.blendRatioF_) + 0.5));
    m_ratioSlider->blockSignals(blocked);
    m_useImageSetting->setChecked(values.isPatchBlendRatioTrackingImage_);
    applyRatioPosition(m_ratioSlider->value());
}

void CommonBlendOptsWidget::readValues(BlendingStuff& values)
{
    // With no entry selected the index is -1, and the width falls back to Thin.
    values.autoBlueWidthF_ = m_widthValues.value(m_widthCombo->currentIndex(), m_widthValues.at(Thin));
    // The reverse of the formula in showValues(): position 2 gives 1 - 2 / 8 = 0.75.
    values.blendRatioF_ = 1.0f - float(m_ratioSlider->value()) / 8;
    values.isPatchBlendRatioTrackingImage_ = m_useImageSetting->isChecked();
    // Set here too, because the constructor's stored-settings path calls readValues() without
    // showValues() and would leave the label empty.
    m_ratioLabel->setText(QStringLiteral("%1:    %2").arg(m_ratioName, ratioNames().value(m_ratioSlider->value())));
}

// Slider moves, showValues() and setBinaryBlendRatio() all end here. Expects 0 to 8; a position
// outside the list would give an empty ratio text.
void CommonBlendOptsWidget::applyRatioPosition(int position)
{
    const QString text = QStringLiteral("%1:    %2").arg(m_ratioName, ratioNames().value(position));
    m_ratioLabel->setText(text);
    if (m_inGroupBox) m_groupBox->setTitle(text);
    // The image's ratio is set, and announced, through the model.
    if (GmModel* model = GmModel::current()) model->setImageBlendRatio(1.0f - float(position) / 8);
}

void CommonBlendOptsWidget::applyValues(const BlendingStuff& values)
{
    GmModel* model = GmModel::current();
    if (!model) return;
    model->setImageAutoBlueWidth(values.autoBlueWidthF_);
    model->setImageBlendRatio(values.blendRatioF_);
    model->setImageBlendRatioTracking(values.isPatchBlendRatioTrackingImage_);
}

// Works because the enum values are the table's indexes: Medium is 2 and sets 0.75.
void CommonBlendOptsWidget::setAutoBlueWidthToChoice(CommonBlendOptsWidget::BlendWidths w)
{
    autoBlueWidthChangedSlot(int(w));
}

// Goes to one end of the scale: position 0 is ratio 1.0, all Feather, and position 8 is ratio 0.0,
// all Smart.
void CommonBlendOptsWidget::setBinaryBlendRatio(bool soften)
{
    applyRatioPosition(soften ? 0 : 8);
}

void CommonBlendOptsWidget::autoBlueWidthChangedSlot(int index)
{
    // An index outside the table, such as -1 for no selection, leaves the model's width as it was.
    if (index < 0 || index >= m_widthValues.size()) return;
    if (GmModel* model = GmModel::current()) model->setImageAutoBlueWidth(m_widthValues.at(index));
}

// Moves made by showValues() do not arrive here, since it blocks the slider's signals.
void CommonBlendOptsWidget::blendRatioChangedBySliderSlot(int position)
{
    applyRatioPosition(position);
}

void CommonBlendOptsWidget::useBlendRatioFromImageSlot(bool on)
{
    GmModel* model = GmModel::current();
    if (!model) return;
    // The image's values follow themselves: only the flag changes.
    model->setImageBlendRatioTracking(on);
    showValues(*model->blendingStuff());
}

void CommonBlendOptsWidget::imageBlendRatioChangedSlot(float)
{
    // Patches do not reach this panel: only the image's values are shown again.
    if (const BlendingStuff* values = target()) showValues(*values);
}

// Works through the group box, so the rows follow only if they were placed inside it.
void CommonBlendOptsWidget::enableStandardBlendingSlot(bool enable)
{
    m_groupBox->setEnabled(enable);
}

void CommonBlendOptsWidget::imageChangedSlot(const SnSourceImage* image)
{
    // A null image disables the panel, but the values are still shown as long as the model has
    // them.
    setPanelEnabled(image != nullptr);
    if (const BlendingStuff* values = target()) showValues(*values);
}
