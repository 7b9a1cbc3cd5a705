/*
 * Shows a waiting text in a scrollable label until the caller hands in the picture, and carries
 * the geometry from one hide to the next show, even of another dialog, through one file-wide
 * rectangle.
 */
#include "document/FinalImagePreviewDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QRect lastGeometry;  // for the rest of the run; invalid until the dialog was first hidden
}

FinalImagePreviewDialog::FinalImagePreviewDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setWindowTitle(tr("Preview", "Title of Preview Window"));
    setMinimumSize(200, 200);

    m_label = new QLabel(tr("Calculating final image..."));
    auto* scroll = new QScrollArea;
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    scroll->setWidget(m_label);
    auto* close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addStretch();
    layout->addLayout(buttons);
}

void FinalImagePreviewDialog::setFinalImage(const QPixmap& finalImage)
{
    m_label->setPixmap(finalImage);
    // The scroll area leaves its widget's size alone by default, so without this the label would
    // stay as small as the waiting text and cut the picture off.
    m_label->adjustSize();
}

void FinalImagePreviewDialog::hideEvent(QHideEvent* event)
{
    lastGeometry = geometry();
    QDialog::hideEvent(event);
}

void FinalImagePreviewDialog::showEvent(QShowEvent* event)
{
    // A default QRect has left 0 and right -1, so before any hide this test fails and the geometry
    // is left alone.
    if (lastGeometry.right() >= lastGeometry.left() && lastGeometry.bottom() >= lastGeometry.top())
        setGeometry(lastGeometry);
    QDialog::showEvent(event);
}
