#pragma once
// The photograph being masked (or the cut-out image made from it): the
// full-resolution picture, a working-resolution copy for the engine session,
// pixmaps for painting, and the fingerprint the project stream keeps.

#include "import/DecodingWork.h"
#include "model/PictureBands.h"

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <memory>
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
    static QImage decodeFile(const QString& fileName, QString& why, const JobControl& control = {});
    // The progress dialog's label while a file is decoded.
    static QString openingLabel(const QString& fileName);
    // Tells the user that the named photograph could not be opened, and the log why.
    static void tellNotOpened(const QString& fileName, const QString& why);
    // Takes an image with a name (a drop or a download): no size cap.
    SnSourceImage(const QImage& image, const QString& name);
    // The same, taking the picture over: converted in its own pixels where
    // the format allows, never copied while nobody else holds it.
    SnSourceImage(QImage&& image, const QString& name);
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

    // --- steps that a thread of their own may take for a photograph that
    // nobody else sees yet, a few rows at a time: control stops them (they
    // then answer false) and hears their progress.

    // A deep copy with buffers of its own; null when stopped or out of memory.
    static std::unique_ptr<SnSourceImage> copyOf(const SnSourceImage& other, const JobControl& control = {},
                                                 picturebands::Span span = {});
    // Builds the working-resolution copy for the divisor (1, 2, 4 or 8),
    // unless it is there already for that divisor; false when stopped (the
    // copy is then dropped) or out of memory. The engine's scaling touches
    // no library state, so it runs on the calling thread.
    bool makeWorkingImage(int divisor, const JobControl& control = {}, picturebands::Span span = {});
    // Premultiplies the pixels shown now, so that the first paint only wraps them.
    bool prepareShown(const JobControl& control = {}, picturebands::Span span = {});
    // The shown pixels of a photograph this is a fresh deep copy of: shared
    // until this one's pixels change.
    void shareShownFrom(const SnSourceImage& other);
    // Takes pixels premultiplied elsewhere from this one's pixels as they are
    // now (an engine command's, after it wrote them): the next paint only
    // wraps them. Pixels of another size or format are not taken.
    void adoptShown(QImage shown);
    // Deletes the photograph on a thread of Qt's pool (its pixmaps here, on
    // the GUI thread): giving back the memory of a large one takes a while.
    static void deleteElsewhere(SnSourceImage* photograph);
    // The smallest part of an ARGB32 picture holding every pixel that is not
    // fully transparent, premultiplied (ready to be shown), and where it
    // starts; a null picture when there is none or when stopped.
    static QImage trimmedPicture(const QImage& picture, QPoint& topLeft, const JobControl& control = {},
                                 picturebands::Span span = {});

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
    // The divisor the working copy was made for.
    int workingDivisor() const { return m_divisor; }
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
    SnSourceImage() = default;
    void clear();
    void init();
    // Takes a picture decodeFile() read; a null one tells the user the file
    // could not be opened (and the log why).
    void adoptDecoded(QImage decoded, const QString& why);
    void takeHostPixels(int width, int height, int stride, int pixelFormat, const uchar* pixels);
    // Makes `image` of this size and format, keeping the buffer in view when it fits.
    void holdImage(QSize size, QImage::Format format);
    void convert16To8();
    bool copyPixels(const SnSourceImage& other, const JobControl& control, picturebands::Span span);
    // Brings the shown pixels up to date with the image (premultiplied).
    bool refreshShown(const JobControl& control, picturebands::Span span);

    QString filename;
    bool valid = false;
    bool viewsDirty = false;
    QPixmap m_pixmap;
    // The premultiplied pixels m_pixmap shows, kept so that the next refresh
    // converts into memory already in place instead of fresh pages.
    QImage m_shown;
    QPixmap m_workingPixmap;
    // The image changed since m_shown was made; m_pixmap does not show m_shown yet.
    bool m_shownStale = true;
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
