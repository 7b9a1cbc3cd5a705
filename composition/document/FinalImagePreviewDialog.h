#pragma once
// Shows the composition rendered at canvas size, a picture its caller renders
// (nothing is rendered here). Where the dialog was when last hidden is
// remembered for the rest of the run.

#include <QDialog>
#include <QPixmap>

class QLabel;

class FinalImagePreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit FinalImagePreviewDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    const QLabel* imageLabel() const { return m_label; }
    void setFinalImage(const QPixmap& finalImage);

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_label;
};
