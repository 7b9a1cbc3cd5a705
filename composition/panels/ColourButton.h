#pragma once
// A push button that shows a colour in a black-framed well and lets the user
// pick another with the colour dialog.

#include <QColor>
#include <QPushButton>

class ColourButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColourButton(QWidget* parent = nullptr);

    QColor colour() const { return m_colour; }

signals:
    void colorChanged(const QColor& colour);

public slots:
    // Stores the colour, repaints and emits colorChanged.
    void setColor(const QColor& colour);

private slots:
    // The colour dialog, starting at the current colour; cancelling changes nothing.
    void setColour();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};
