#pragma once
// A font combo box whose field never shows more of a font's name than fits:
// at construction, after each resize and after each change event it limits
// how many characters the field may hold. The list keeps the whole names, and
// the chosen font is the current font, not the shown text.

#include <QFontComboBox>

class TruncatedFontComboBox : public QFontComboBox {
    Q_OBJECT
public:
    explicit TruncatedFontComboBox(QWidget* parent = nullptr);

    // Sets the field's maximum length from its current width and font.
    void limitShownLength();
    // For a field of the given pixel width and font metrics: the number of
    // characters after which a name no longer fits (32767 when all fit).
    static int shownLength(const QStringList& names, int fieldWidth, const QFontMetrics& metrics);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
};
