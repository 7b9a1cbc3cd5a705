#pragma once
// The base of the property panels: a panel shows the values of the item it is
// handed in its choosers. The item panels hold a row of buttons (forward,
// backward, delete, clone), the "Transparency" group and the controls of
// their item kind; a plain ItemPanel is blank.

#include <QWidget>

class BlingItem;
class OpacityChooser;
class QVBoxLayout;

class ItemPanel : public QWidget {
    Q_OBJECT
public:
    explicit ItemPanel(QWidget* parent = nullptr);
    ~ItemPanel() override;

    // Shows the item's values; the base shows its opacity.
    virtual void setItem(BlingItem* item);
    // Adds the controls of the panel's item kind; none in the base.
    virtual void addKindWidgets(QVBoxLayout* box);

    // The item last handed to the panel, while it exists.
    BlingItem* item() const;
    OpacityChooser* opacityChooser() const { return m_opacityChooser; }

protected:
    // The panel's layout: the button row, the opacity group, the kind's
    // controls and a stretch. Run by the constructors of the item panels.
    void setUpLayout();

private:
    OpacityChooser* m_opacityChooser = nullptr;
    BlingItem* m_item = nullptr;
};
