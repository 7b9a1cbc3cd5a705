/*
 * Keeps the boxes in step with one chosen file type and has the document recompose its final image
 * when that type changes.
 */
#include "document/BlingOutputHandler.h"

#include "document/BlingObject.h"

#include <QSignalBlocker>

BlingOutputHandler::BlingOutputHandler()
{
    connect(this, &BlingOutputHandler::fileTypeChanged, BlingObject::instance(), &BlingObject::reprocessFinalImage);
}

BlingOutputHandler* BlingOutputHandler::instance()
{
    static BlingOutputHandler handler;
    return &handler;
}

void BlingOutputHandler::registerComboBox(QComboBox* box)
{
    m_comboBoxes.append(box);
}

void BlingOutputHandler::updateComboBoxes()
{
    for (auto it = m_comboBoxes.begin(); it != m_comboBoxes.end();) {
        if (!*it) {
            // erase returns the next entry, so this path must skip the increment below.
            it = m_comboBoxes.erase(it);
            continue;
        }
        const QSignalBlocker blocker(it->data());
        (*it)->setCurrentIndex(m_fileType);
        ++it;
    }
}

void BlingOutputHandler::fileTypeChoosen(int ft)
{
    if (ft != m_fileType) {
        m_fileType = ft;
        // The boxes are updated before the signal, so its receivers find them already showing the
        // new type.
        updateComboBoxes();
        emit fileTypeChanged();
    }
    updateComboBoxes();
}
