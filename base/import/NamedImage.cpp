/*
 * Takes a picture's name from its address, without query or fragment.
 */
#include "import/NamedImage.h"

#include <QFileInfo>

QString NamedImage::displayName() const
{
    // A path ending in a slash gives an empty name.
    return QFileInfo(m_url.path()).fileName();
}
