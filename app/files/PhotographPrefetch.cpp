#include "files/PhotographPrefetch.h"

#include "model/SnSourceImage.h"

#include <utility>

namespace {
PhotographPrefetch* current = nullptr;
}

PhotographPrefetch::PhotographPrefetch(const QString& fileName) : m_fileName(fileName)
{
    if (m_fileName.isEmpty()) return;
    try {
        m_thread = std::thread([this] {
            try {
                m_image = SnSourceImage::decodeFile(m_fileName, m_why);
            } catch (...) {
                m_image = QImage();
                m_failed = true;
            }
        });
    } catch (...) {
        return;  // no thread: the file handler reads the file itself
    }
    current = this;
}

PhotographPrefetch::~PhotographPrefetch()
{
    join();
    if (current == this) current = nullptr;
}

void PhotographPrefetch::join()
{
    if (m_thread.joinable()) m_thread.join();
}

std::optional<PhotographPrefetch::Read> PhotographPrefetch::take(const QString& fileName)
{
    PhotographPrefetch* prefetch = current;
    if (!prefetch || prefetch->m_taken || fileName != prefetch->m_fileName) return std::nullopt;
    prefetch->join();
    prefetch->m_taken = true;
    if (prefetch->m_failed) return std::nullopt;
    // Moved out: the source image adopts these pixels without a copy.
    Read read{std::move(prefetch->m_image), prefetch->m_why};
    prefetch->m_image = QImage();
    return read;
}
