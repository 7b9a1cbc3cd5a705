#pragma once
// The photograph being masked (or the cut-out image made from it): the
// full-resolution picture, a working-resolution copy for the engine session,
// pixmaps for painting, and the fingerprint the project stream keeps.

#include "import/DecodingWork.h"

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <vector>

struct ZvImage;

class SnSourceImage {
public:
    // A view of pixels handed to the engine.
    struct View {
        int width = 0;
        int height = 0;
        unsigned char* data = nullptr;
        int stride = 4;  // the pixel size until pixels exist
    };

    // The longest side a photograph loaded from a file keeps.
    static constexpr int maximumSide = 1280;

    // Loads a file, decoded on a thread of its own while the event loop
    // turns, with a progress dialog and Cancel; on failure tells the user and
    // stays invalid, given up it stays invalid without a word.
    explicit SnSourceImage(const QString& fileName);
    // The same with the file's picture read already by decodeFile().
    SnSourceImage(const QString& fileName, QImage decoded, const QString& why);
    // Reads a file's picture as loading does (a regular file only, a bound on
    // its claimed size, orientation, size cap, 32-bit pixels) and touches
    // nothing of the GUI, so any thread may call it; a null image when the
    // file cannot be read, with the reason in why. control may stop it.
    static QImage decodeFile(const QString& fileName, QString& why, const DecodeControl& control = {});
    // The progress dialog's label while a file is decoded.
    static QString openingLabel(const QString& fileName);
    // Takes an image with a name (a drop or a download): no size cap.
    SnSourceImage(const QImage& image, const QString& name);
    // Takes pixels a host program hands over, copied into buffers of this
    // object: pixel format 1 (four 8-bit channels) or 2 and 3 (four 16-bit
    // channels, full scale 0xffff or 0x8000), the channels blue, green, red
    // and alpha in memory. Pixels that cannot be taken leave it invalid.
    SnSourceImage(int width, int height, int stride, int pixelFormat, const void* pixels, const QString& name);
    // Restores the saved form.
    explicit SnSourceImage(const QVariantMap& saved);
    // A deep copy with buffers of its own.
    SnSourceImage(const SnSourceImage& other);
    SnSourceImage& operator=(const SnSourceImage&) = delete;
    virtual ~SnSourceImage();

    QVariantMap toVariantMap() const;
    void copyPixelsFrom(const SnSourceImage& other);

    // Builds the working-resolution copy for the divisor (1, 2, 4 or 8).
    void makeWorkingImage(int divisor);
    void syncViews();
    QPixmap trimmedPixmap(QPoint& topLeft) const;
    quint16 fingerprint() const;
    // The full picture for the engine's mask generation.
    ZvImage engineImage();

    // The engine wrote into the pixels: the pixmap is made again when next
    // asked for, and 16-bit pixels wait for syncViews.
    void markStale();

    bool isValid() const { return valid; }
    const QString& fileName() const { return filename; }
    const QImage& fullImage() const { return image; }
    const QImage& working() const { return workingImage; }
    const QPixmap& pixmap();
    const QPixmap& workingPixmap();
    const View& workingView() const { return m_workingView; }
    const View& fullView() const { return m_view8; }
    const View& fullView16() const { return m_view16; }
    int kind() const { return m_kind; }
    int format() const { return m_format; }
    int width() const { return image.width(); }
    int height() const { return image.height(); }

private:
    void clear();
    void init();
    // Takes a picture decodeFile() read; a null one tells the user the file
    // could not be opened (and the log why).
    void adoptDecoded(QImage decoded, const QString& why);
    void takeHostPixels(int width, int height, int stride, int pixelFormat, const uchar* pixels);
    // Makes `image` of this size and format, keeping the buffer in view when it fits.
    void holdImage(QSize size, QImage::Format format);
    void convert16To8();

    QString filename;
    bool valid = false;
    bool viewsDirty = false;
    QPixmap m_pixmap;
    // The premultiplied pixels m_pixmap shows, kept so that the next refresh
    // converts into memory already in place instead of fresh pages.
    QImage m_shown;
    QPixmap m_workingPixmap;
    bool m_pixmapStale = true;
    bool m_workingPixmapStale = true;
    QImage image;
    QImage workingImage;
    View m_workingView;
    View m_view8;
    View m_view16{0, 0, nullptr, 8};
    // The 16-bit pixels, rows packed. The 8-bit pixels always live in
    // `image`'s own storage, so that copies of it handed out never outlive
    // their pixels.
    std::vector<quint16> m_pixels16;
    int m_kind = 0;
    int m_format = 1;
    int m_divisor = 1;
};
