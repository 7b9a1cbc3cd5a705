#pragma once
// The per-pixel keep/delete status as the interface sees it. The bytes live
// in the engine's status image; this holds a view of them, a detached copy for
// readers, the status colour table and the set of statuses present.

#include <QImage>
#include <QObject>
#include <QRgb>
#include <QVector>

class GmModel;
class GmRegion;
struct ZvImage;

// One class per pixel in the low bits, flags above.
using ZvPixelStatusByte = unsigned char;

class GmStatusArray : public QObject {
    Q_OBJECT
public:
    explicit GmStatusArray(GmModel* model);
    ~GmStatusArray() override;

    void setStatusImage(ZvImage* handle);
    ZvImage* statusImage() const { return m_statusImageHandle; }

    // A status image to push into the engine; pushed at once while one
    // exists. A null image, or one whose size is not the status image's
    // (when that is known), is ignored.
    void setPendingStatus(const QImage& status);
    void pushPendingStatus();
    const QImage& pendingStatus() const { return m_pending; }

    void refreshFromEngine();

    // The initial keep selection was refused before any segmentation
    // existed: analysisFinished() makes it again.
    void retryInitialSelectionAfterAnalysis() { m_initialSelectionPending = true; }
    void analysisFinished();
    QImage trimapImage() const;
    // Flags the patch's pixels (64) when its last preview still holds: same
    // blending values, and no class changed inside it since.
    void markValidPreview(GmRegion* region);

    const QImage& statusView() const { return m_view; }
    const QImage& displayedStatus() const { return m_displayed; }
    unsigned char statusesPresent() const { return m_present; }
    const QVector<QRgb>& colourTable() const { return m_colours; }

    // A colour as the status table shows it: half opaque, its saturation
    // scaled by the square root of the opacity.
    static QRgb washColour(const QColor& colour);

signals:
    void statusChanged();
    void statusesPresentChanged(unsigned char statusesPresent);

public slots:
    void opacityChanged(int opacity);

private slots:
    void setColours();

private:
    void submitInitialSelection();

    GmModel* m_model;
    ZvImage* m_statusImageHandle = nullptr;
    QImage m_view;
    QImage m_displayed;
    QImage m_pending;
    QVector<QRgb> m_colours;
    unsigned char m_present = 0;
    bool m_initialSelectionPending = false;
};
