#pragma once
// A picture together with the address it came from.

#include <QImage>
#include <QMetaType>
#include <QString>
#include <QUrl>

class NamedImage : public QImage {
public:
    NamedImage() = default;
    // A picture that came as image data: no address.
    explicit NamedImage(const QImage& image) : QImage(image) {}
    NamedImage(const QImage& image, const QUrl& url) : QImage(image), m_url(url) {}
    NamedImage(const NamedImage&) = default;
    NamedImage& operator=(const NamedImage&) = default;
    ~NamedImage() override = default;

    QUrl url() const { return m_url; }
    // The last part of the address's path ("photo.jpg"); empty without an address.
    virtual QString displayName() const;

private:
    QUrl m_url;
};

Q_DECLARE_METATYPE(NamedImage)
