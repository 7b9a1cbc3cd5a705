#pragma once
// The tool bar of tool buttons. Each entry belongs to some work tabs; the bar
// is rebuilt for every tab change, remembers per tab which tool was current
// when the tab was left, and selects it again on return.

#include <QList>
#include <QToolBar>
#include <QToolButton>
#include <memory>

class GmTool;

class ToolBarPalette : public QToolBar {
    Q_OBJECT
public:
    struct Entry {
        GmTool* tool = nullptr;
        QAction* action = nullptr;
        int mask = 0;
        QString group;
        QAction* groupLabelAction = nullptr;
        bool separatorBefore = false;
    };

    ToolBarPalette();
    ~ToolBarPalette() override;

    void addTool(GmTool* tool, const QString& group = QString());
    void addViewAction(QAction* action, int mask, const QString& group = QString());
    void addViewWidget(QWidget* widget, int mask, const QString& group = QString(), bool separatorBefore = false);

    int currentTab() const;
    const QList<Entry*>& entries() const;
    // The entry remembered for a tab, or null.
    const Entry* rememberedEntry(int tab) const;

public slots:
    // Rebuilds the bar for a work tab (a ViewTabs bit).
    void viewChanged(int tab);
    // Takes the action off the bar until the next rebuild.
    void removeAction(QAction* action);
    void updateView();

private slots:
    void actionDestroyed(QObject* object);

private:
    struct Private;
    void addEntry(const Entry& entry);
    void showEntry(Entry& entry);
    static QAction* actionOf(const Entry& entry);
    static int tabsOf(const Entry& entry);

    std::unique_ptr<Private> d;
};

// A tool button that marks with a small triangle that it carries more than
// one action.
class ToolPaletteButton : public QToolButton {
    Q_OBJECT
public:
    ToolPaletteButton();

protected:
    void paintEvent(QPaintEvent* event) override;
};
