/*
 * Edits the edge-finding settings of a segmentation with two sliders and two sets of radio
 * buttons. Each widget writes a pending value into the bound EDOs; apply() commits them all and
 * calls analyse(), while revert and defaults change the EDOs first and then bring the widgets into
 * line through syncWidgets(). In live mode a slider change applies at once. m_syncing marks
 * changes that come from syncWidgets(), so that they neither start an analysis nor replace the
 * width kept in image pixels. With nothing bound, options() is null and no setting is written.
 */
#include "options/EdgeDetectionOptions.h"

#include "engine/ZorvecEngine.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/SegmentationStuff.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "prefs/SnAppPrefs.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString edgeFindingGroup = QStringLiteral("EdgeDetectionOptions");
}  // namespace

EdgeDetectionOptions::EdgeDetectionOptions(bool persistable, bool liveApply, bool inGroupBox)
    : m_persistable(persistable),
      m_liveApply(liveApply),
      m_inGroupBox(inGroupBox),
      m_sensitivityName(tr("Number of Edges")),
      m_widthName(tr("Edge Width Threshold")),
      m_contrastName(tr("Edge Contrast")),
      m_textureName(tr("Filter-out Texture"))
{
    // The widgets come first, because setPanelEnabled(), syncWidgets() and the slots connected
    // below use them.
    buildWidgets();
    GmModel* model = GmModel::current();
    if (model) {
        connect(model, &GmModel::resolutionChanged, this, &EdgeDetectionOptions::resolutionChangedSlot);
        connect(model, &GmModel::tellImageChanged, this, &EdgeDetectionOptions::imageChangedSlot);
        connect(model, &GmModel::sessionHasBegun, this, &EdgeDetectionOptions::sessionHasBegunSlot);
        connect(model, &GmModel::activeRegionChanged, this, &EdgeDetectionOptions::activeRegionChangedSlot);
        // The same slot answers both signals, because its result depends on which region is passed
        // and on that region's ownEdgeFinding flag.
        connect(model, &GmModel::ownSmegStatusChanged, this, &EdgeDetectionOptions::activeRegionChangedSlot);
    }
    setPanelEnabled(model && model->photo());

    if (model && m_persistable && SnAppPrefs::optionsPersist()) {
        // The stored widgets become the values to use, not yet applied.
        m_segmentation = model->segmentationStuff();
        m_edgeOptions = &m_segmentation->edos;
        EDOs& o = m_segmentation->edos;
        o.sensitivity.value = m_sensitivitySlider->value();
        o.width.value = m_widthSlider->value();
        // The numbers match the button ids given in buildWidgets(). With no button checked,
        // contrast becomes 0 (Low) and texture 2 (Coarse).
        o.contrast.value = m_contrastHigh->isChecked() ? 2 : m_contrastMedium->isChecked() ? 1 : 0;
        o.texture.value = m_textureFine->isChecked() ? 0 : m_textureMedium->isChecked() ? 1 : 2;
        m_sensitivityLabel->setText(QStringLiteral("%1:    %2 %").arg(m_sensitivityName).arg(o.sensitivity.value));
        setEnablednessOfButtons();
    } else {
        // Without a model this binds null, and syncWidgets() then only updates the buttons.
        bind(model ? model->segmentationStuff() : nullptr);
        syncWidgets();
    }
}

EdgeDetectionOptions::~EdgeDetectionOptions() = default;

bool EdgeDetectionOptions::saves() const
{
    return m_persistable && SnAppPrefs::optionsPersist();
}

void EdgeDetectionOptions::buildWidgets()
{
    const bool save = saves();
    const QString product = WorkspaceHost::productName();

    // Number of edges.
    m_sensitivityRow = new QWidget(this);
    m_sensitivityRow->setToolTip(tr("How finely the image is to be divided"));
    m_sensitivityRow->setWhatsThis(
        QStringLiteral("<p><b>Edge Finding&mdash;") + m_sensitivityName + QStringLiteral("</b></p>") +
        tr("<p>Sets how many <b>Delete Edges</b> %1 finds in an image. The higher the setting, the more objects %1 "
           "will identify.</p>")
            .arg(product));
    auto* sensitivityLayout = new QHBoxLayout(m_sensitivityRow);
    sensitivityLayout->setContentsMargins(0, 0, 0, 0);
    m_sensitivityLabel = new QLabel();
    m_sensitivityLabel->setMinimumWidth(120);
    sensitivityLayout->addWidget(m_sensitivityLabel);
    sensitivityLayout->addWidget(new QLabel(tr("Fewer  ")));
    m_sensitivitySlider = new Slider(edgeFindingGroup, QStringLiteral("Number of Edges"), 10, save);
    m_sensitivitySlider->setOrientation(Qt::Horizontal);
    m_sensitivitySlider->setRange(1, 100);
    sensitivityLayout->addWidget(m_sensitivitySlider);
    sensitivityLayout->addWidget(new QLabel(tr("  More")));
    // Set by hand once, because the slider has its first value before the connection below exists.
    m_sensitivityLabel->setText(QStringLiteral("%1:    %2 %").arg(m_sensitivityName).arg(m_sensitivitySlider->value()));
    connect(m_sensitivitySlider, &QSlider::valueChanged, this, &EdgeDetectionOptions::sensitivityChangedSlot);
    // syncWidgets() emits this signal to move the slider. If the value differs, the slider sends
    // valueChanged and sensitivityChangedSlot() runs as it does for a user's move.
    connect(this, &EdgeDetectionOptions::setSensitivity, m_sensitivitySlider, &QSlider::setValue);

    // Edge width.
    m_widthRow = new QWidget(this);
    m_widthRow->setToolTip(tr("Find edges of minimum width (pixels)"));
    m_widthRow->setWhatsThis(
        tr("<p><b>Edge Finding&mdash;%1</b></p><p>Sets the minimum width in pixels of a color or texture transition "
           "that %2 will recognize as an edge.</p><p>If you set a small threshold, %2 will find many in-focus and "
           "sharp edges; if you set a larger threshold, %2 will find fewer but broader edges such as found with "
           "out-of-focus edges.</p>")
            .arg(m_widthName, product));
    auto* widthLayout = new QHBoxLayout(m_widthRow);
    widthLayout->setContentsMargins(0, 0, 0, 0);
    widthLayout->addWidget(new QLabel(m_widthName + QStringLiteral(":   ")));
    m_widthSlider = new Slider(edgeFindingGroup, QStringLiteral("Edge Width Threshold"), 8, save);
    m_widthSlider->setOrientation(Qt::Horizontal);
    m_widthSlider->setRange(1, 32);
    widthLayout->addWidget(m_widthSlider);
    m_widthSpinBox = new QSpinBox();
    m_widthSpinBox->setSuffix(QStringLiteral("px"));
    m_widthSpinBox->setRange(1, 32);
    m_widthSpinBox->setValue(m_widthSlider->value());
    widthLayout->addWidget(m_widthSpinBox);
    // Slider and spin box drive each other, and the loop ends because setValue() with the current
    // value sends no signal: 12 on the slider sets the spin box to 12, which asks the slider for
    // 12 again, and there it stops. Both must keep the same range, or the clamped value of one
    // would be pushed back onto the other.
    connect(m_widthSlider, &QSlider::valueChanged, m_widthSpinBox, &QSpinBox::setValue);
    connect(m_widthSpinBox, &QSpinBox::valueChanged, m_widthSlider, &QSlider::setValue);
    connect(this, &EdgeDetectionOptions::setWidth, m_widthSlider, &QSlider::setValue);
    // Only the slider is connected to the slot, so a change in the spin box arrives once, by way
    // of the slider.
    connect(m_widthSlider, &QSlider::valueChanged, this, &EdgeDetectionOptions::widthChangedSlot);

    // Contrast, kept hidden.
    const QString contrastGroupKey = edgeFindingGroup + QStringLiteral("/Edge Contrast");
    m_contrastGroup = new QGroupBox(m_contrastName, this);
    m_contrastGroup->setWhatsThis(
        QStringLiteral("<p><b>Edge Finding&mdash;") + m_contrastName + QStringLiteral("</b></p>") +
        tr("<p>Sets the minimum color difference required to identify an edge.</p><p>Choose <b>Low</b> contrast to "
           "find edges between areas of similar color.</p><p>Choose <b>Medium</b> or <b>High</b> contrast when "
           "there is a clear distinction between the foreground and background colors.</p>"));
    auto* contrastLayout = new QVBoxLayout(m_contrastGroup);
    m_contrastButtons = new QButtonGroup(this);
    m_contrastHigh = new Radio(contrastGroupKey, QStringLiteral("High"), false, save);
    // "Medium" is a key in both the contrast and the texture set, so the two need separate
    // settings groups.
    m_contrastMedium = new Radio(contrastGroupKey, QStringLiteral("Medium"), true, save);
    m_contrastLow = new Radio(contrastGroupKey, QStringLiteral("Low"), false, save);
    const struct {
        Radio* button;
        QString text;
        QString tip;
        int id;
    } contrasts[] = {{m_contrastHigh, tr("High"), tr("Find only high contrasting edges"), 2},
                     {m_contrastMedium, tr("Medium"), tr("Find normal or greater contrasting edges"), 1},
                     {m_contrastLow, tr("Low"), tr("Find low contrasting edges"), 0}};
    for (const auto& c : contrasts) {
        c.button->setText(c.text);
        c.button->setToolTip(c.tip);
        // The id is the number kept in contrast.value, so a changed id also needs changes in the
        // constructor and in syncWidgets().
        m_contrastButtons->addButton(c.button, c.id);
        contrastLayout->addWidget(c.button);
    }
    // setChecked() does not send idClicked, so syncWidgets() can check a button without calling
    // contrastChanged(). The group is exclusive: checking one button clears the others, so it is
    // enough to send true to one of them.
    connect(m_contrastButtons, &QButtonGroup::idClicked, this, &EdgeDetectionOptions::contrastChanged);
    connect(this, &EdgeDetectionOptions::setEdgeContrastHigh, m_contrastHigh, &QRadioButton::setChecked);
    connect(this, &EdgeDetectionOptions::setEdgeContrastMedium, m_contrastMedium, &QRadioButton::setChecked);
    connect(this, &EdgeDetectionOptions::setEdgeContrastLow, m_contrastLow, &QRadioButton::setChecked);

    // Texture, kept hidden.
    const QString textureGroupKey = edgeFindingGroup + QStringLiteral("/Filter-out Texture");
    m_textureGroup = new QGroupBox(m_textureName, this);
    m_textureGroup->setWhatsThis(
        QStringLiteral("<p><b>Edge Finding&mdash;") + m_textureName + QStringLiteral("</b></p>") +
        tr("<p>Sets texture recognition.</p>Choose <b>Fine</b> to treat each object within a textured area "
           "separately; e.g., cutting out leaves against the sky. Choose <b>Coarse</b> to treat textured areas as a "
           "single area; e.g., classifying an area of grass as a single object with one edge, rather than blades of "
           "grass as single objects.</p><p>These options rarely need to be altered for normal images but are very "
           "useful in certain circumstances.</p>"));
    auto* textureLayout = new QVBoxLayout(m_textureGroup);
    m_textureButtons = new QButtonGroup(this);
    m_textureCoarse = new Radio(textureGroupKey, QStringLiteral("Coarse"), false, save);
    m_textureMedium = new Radio(textureGroupKey, QStringLiteral("Medium"), true, save);
    m_textureFine = new Radio(textureGroupKey, QStringLiteral("Fine"), false, save);
    const struct {
        Radio* button;
        QString text;
        QString tip;
        int id;
    } textures[] = {{m_textureCoarse, tr("Coarse"), tr("Find only large variations in texture"), 2},
                    {m_textureMedium, tr("Medium"), tr("Find moderate variations in texture"), 1},
                    {m_textureFine, tr("Fine"), tr("Find small variations in texture"), 0}};
    for (const auto& t : textures) {
        t.button->setText(t.text);
        t.button->setToolTip(t.tip);
        // Here too the id is the stored number: Fine 0, Medium 1, Coarse 2.
        m_textureButtons->addButton(t.button, t.id);
        textureLayout->addWidget(t.button);
    }
    connect(m_textureButtons, &QButtonGroup::idClicked, this, &EdgeDetectionOptions::textureFilterChanged);
    connect(this, &EdgeDetectionOptions::setTextureFilterFine, m_textureFine, &QRadioButton::setChecked);
    connect(this, &EdgeDetectionOptions::setTextureFilterMedium, m_textureMedium, &QRadioButton::setChecked);
    connect(this, &EdgeDetectionOptions::setTextureFilterCoarse, m_textureCoarse, &QRadioButton::setChecked);

    m_contrastGroup->hide();
    m_textureGroup->hide();
}

// Makes the button on the first call and returns the same one afterwards. It is created without a
// parent, so the caller has to place it.
QToolButton* EdgeDetectionOptions::defaultsButton()
{
    if (!m_defaultsButton) {
        m_defaultsButton = new QToolButton();
        m_defaultsButton->setText(tr("Defaults"));
        m_defaultsButton->setToolTip(tr("Restore defaults for this image"));
        m_defaultsButton->setWhatsThis(tr("<p><b>Edge Finding&mdash;Defaults</b></p><p>Restore the <b>Edge "
                                          "Finding</b> settings to their original values.</p>"));
        connect(m_defaultsButton.data(), &QToolButton::clicked, this, &EdgeDetectionOptions::setDefaultsSlot);
        // setEnablednessOfButtons() skips a button that does not exist yet, so a new one needs its
        // state set here.
        setEnablednessOfButtons();
    }
    return m_defaultsButton;
}

// Needs the rows from buildWidgets(). The contrast and texture boxes are created as children of
// this widget and follow its own enabled state.
void EdgeDetectionOptions::setPanelEnabled(bool enabled)
{
    // The rows may live on a tool's page rather than in this widget.
    setEnabled(enabled);
    m_sensitivityRow->setEnabled(enabled);
    m_widthRow->setEnabled(enabled);
}

SegmentationStuff* EdgeDetectionOptions::segmentation() const
{
    return m_segmentation;
}

EDOs* EdgeDetectionOptions::options() const
{
    // The options are a member of the segmentation, so their pointer is used only while
    // m_segmentation is set.
    return m_segmentation ? m_edgeOptions.data() : nullptr;
}

// Sets both pointers together, so that the options belong to the bound segmentation. The widgets
// are not touched; callers update them or the buttons afterwards.
void EdgeDetectionOptions::bind(SegmentationStuff* segmentation)
{
    m_segmentation = segmentation;
    m_edgeOptions = segmentation ? &segmentation->edos : nullptr;
}

void EdgeDetectionOptions::syncWidgets()
{
    EDOs* o = options();
    if (o) {
        // The connected slots run before each emit returns, so the flag covers them all. Without
        // it, a slider moved here in live mode would call apply(), which calls syncWidgets()
        // again.
        m_syncing = true;
        emit setSensitivity(o->sensitivity.value);
        emit setWidth(o->width.value);
        // Any number other than 0 or 2 is shown as Medium, for contrast and for texture.
        switch (o->contrast.value) {
        case 0: emit setEdgeContrastLow(true); break;
        case 2: emit setEdgeContrastHigh(true); break;
        default: emit setEdgeContrastMedium(true); break;
        }
        switch (o->texture.value) {
        case 0: emit setTextureFilterFine(true); break;
        case 2: emit setTextureFilterCoarse(true); break;
        default: emit setTextureFilterMedium(true); break;
        }
        m_syncing = false;
    }
    setEnablednessOfButtons();
}

void EdgeDetectionOptions::apply()
{
    if (EDOs* o = options()) {
        // Commits first, then analyses, and sets the widgets last.
        o->commitAll();
        m_segmentation->analyse(this);
        syncWidgets();
    }
    setEnablednessOfButtons();
}

void EdgeDetectionOptions::setEnablednessOfButtons()
{
    EDOs* o = options();
    // An analysis command that is set counts as a segmentation, so Apply is not offered for
    // unchanged values while one is there.
    const bool hasSegmentation = m_segmentation && (zv::hasSegmentation(m_segmentation->segmentationSession) ||
                                                    m_segmentation->analysisCommand);
    if (m_defaultsButton) m_defaultsButton->setEnabled(o && o->anyNonDefault());
    if (m_applyButton) m_applyButton->setEnabled(o && (o->anyModified() || !hasSegmentation));
    if (m_revertButton) m_revertButton->setEnabled(o && o->anyModified() && m_segmentation->ownEdgeFinding);
}

void EdgeDetectionOptions::applyValuesSlot()
{
    apply();
}

// Keeps the threshold at the same width in image pixels when the divisor changes. An applied width
// of 8 at oldRes 2 is 16 image pixels; newRes 4 then gives 4, and newRes 32 gives 0, raised to 1.
void EdgeDetectionOptions::resolutionChangedSlot(int oldRes, int newRes)
{
    EDOs* o = options();
    // Zero must be turned away because newRes divides below.
    if (!o || newRes <= 0) return;
    // Filled only when not yet known, so rounding does not add up: 16 shows as 5 at resolution 3
    // and as 8 again back at 2, where starting from the 5 would give 5 * 3 / 2 = 7.
    if (o->widthInImageCoords <= 0) o->widthInImageCoords = oldRes * o->width.applied;
    o->width.value = qBound(1, o->widthInImageCoords / newRes, 32);
    syncWidgets();
}

void EdgeDetectionOptions::imageChangedSlot(const SnSourceImage* image)
{
    setPanelEnabled(image != nullptr);
    // Only the release happens here; a new image's segmentation is bound in sessionHasBegunSlot().
    if (!image) bind(nullptr);
    setEnablednessOfButtons();
}

void EdgeDetectionOptions::activeRegionChangedSlot(GmRegion* patch)
{
    GmModel* model = GmModel::current();
    // A panel bound to something other than the image's segmentation keeps its state.
    if (!model || m_segmentation != model->segmentationStuff()) return;
    // A patch with its own edge finding takes the panel away from the image.
    setPanelEnabled(!(patch && patch->segmentationStuff().ownEdgeFinding));
}

void EdgeDetectionOptions::sessionHasBegunSlot()
{
    GmModel* model = GmModel::current();
    if (!model) return;
    // Binds before syncing, so that the widgets show the new session's options. analyse() is then
    // called directly, without the commitAll() that apply() does.
    bind(model->segmentationStuff());
    syncWidgets();
    m_segmentation->analyse(this);
}

// Does not start an analysis, even in live mode, because the sliders are moved under m_syncing.
void EdgeDetectionOptions::revertValuesSlot()
{
    if (EDOs* o = options()) o->revertAll();
    syncWidgets();
}

void EdgeDetectionOptions::setDefaultsSlot()
{
    if (EDOs* o = options()) o->setAllToDefault();
    syncWidgets();
    // The slider moves made by syncWidgets() do not apply themselves, so live mode needs this
    // call, which covers all the settings at once.
    if (m_liveApply) apply();
}

// Changes only the pending value. Unlike the sliders, contrast and texture do not call apply() in
// live mode; the choice is committed by the next apply(), whatever starts it.
void EdgeDetectionOptions::contrastChanged(int id)
{
    if (EDOs* o = options()) o->contrast.value = id;
    setEnablednessOfButtons();
}

void EdgeDetectionOptions::textureFilterChanged(int id)
{
    if (EDOs* o = options()) o->texture.value = id;
    setEnablednessOfButtons();
}

void EdgeDetectionOptions::widthChangedSlot(int width)
{
    if (EDOs* o = options()) {
        o->width.value = width;
        // Setting the widgets from the options keeps the width in image
        // pixels, so that a later divisor change starts from it again.
        if (!m_syncing) {
            GmModel* model = GmModel::current();
            // A width of 8 at resolution 2 is kept as 16. Without a model the factor is 1.
            o->widthInImageCoords = width * (model ? model->resolution() : 1);
        }
    }
    setEnablednessOfButtons();
    // Comes last, so that apply() finds both the new width and its image-pixel value in place.
    if (m_liveApply && !m_syncing) apply();
}

void EdgeDetectionOptions::sensitivityChangedSlot(int sensitivity)
{
    if (EDOs* o = options()) o->sensitivity.value = sensitivity;
    // Outside the test above, so the label follows the slider even when nothing is bound.
    m_sensitivityLabel->setText(QStringLiteral("%1:    %2 %").arg(m_sensitivityName).arg(sensitivity));
    setEnablednessOfButtons();
    if (m_liveApply && !m_syncing) apply();
}

void EdgeDetectionOptions::toggleAdvanced()
{
    // isHidden() reads the box's own flag. isVisible() would also be false for a shown box while
    // the panel itself is off screen. The contrast box answers for both, since the two are
    // switched together.
    const bool show = m_contrastGroup->isHidden();
    m_contrastGroup->setVisible(show);
    m_textureGroup->setVisible(show);
    if (m_advancedButton) {
        m_advancedButton->setIcon(QIcon(show ? QStringLiteral(":images/2arrow-hide-icon-16x16.png")
                                             : QStringLiteral(":images/2arrow-show-icon-16x16.png")));
        m_advancedButton->setToolTip(show ? tr("Hide the advanced options") : tr("Show the advanced options"));
    }
}
