#include "files/PhotographPrefetch.h"

#include "model/SnSourceImage.h"

#include <new>
#include <utility>

namespace {
PhotographPrefetch* current = nullptr;
}

PhotographPrefetch::PhotographPrefetch(const QString& fileName) : m_fileName(fileName)
{
    if (m_fileName.isEmpty()) return;
    try {
        m_decode = std::make_unique<BackgroundJob>([fileName](const JobControl& control, QString& why) {
            return SnSourceImage::decodeFile(fileName, why, control);
        });
    } catch (const std::bad_alloc&) {
        return;  // nothing started: the file handler reads the file itself
    }
    current = this;
}

PhotographPrefetch::~PhotographPrefetch()
{
    if (current == this) current = nullptr;
    m_decode.reset();  // given up, and left to end on its own thread
}

std::optional<PhotographPrefetch::Read> PhotographPrefetch::take(const QString& fileName, QWidget* parent)
{
    PhotographPrefetch* prefetch = current;
    if (!prefetch || prefetch->m_taken || !prefetch->m_decode || fileName != prefetch->m_fileName) return std::nullopt;
    prefetch->m_taken = true;
    Read read;
    read.givenUp = !prefetch->m_decode->wait(parent, SnSourceImage::openingLabel(fileName));
    // Moved out: the source image adopts these pixels without a copy.
    read.image = prefetch->m_decode->takeImage();
    read.why = prefetch->m_decode->why();
    return read;
}
