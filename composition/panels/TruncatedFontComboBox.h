#pragma once
// A font combo box whose field never shows more of a font's name than fits:
// at construction, after each resize and after each change event it limits
// how many characters the field may hold. The list keeps the whole names, and
// the chosen font is the current entry's family, not the shown text: a cut
// name that happens to be another family's ("DejaVu Sans" for "DejaVu Sans
// Mono") never chooses that family.

#include <QFontComboBox>

class TruncatedFontComboBox : public QFontComboBox {
    Q_OBJECT
public:
    explicit TruncatedFontComboBox(QWidget* parent = nullptr);

    // The font of the current entry. (QFontComboBox::currentFont follows the
    // field's text, which may be cut.) A new choice emits currentIndexChanged.
    QFont chosenFont() const;

    // Sets the field's maximum length from its current width and font.
    void limitShownLength();
    // For a field of the given pixel width and font metrics: the number of
    // characters after which a name no longer fits (32767 when all fit).
    static int shownLength(const QStringList& names, int fieldWidth, const QFontMetrics& metrics);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the current name, cut to the field's maximum length.
    void showCurrentName();
};
