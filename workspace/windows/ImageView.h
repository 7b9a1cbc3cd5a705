#pragma once
// The widget in the middle of the main window: the two work tabs. The first
// page is the masking workspace (a scroll area around the masking canvas);
// the main window adds the composition page. Every tab carries a ViewTab
// value that tools, floating windows and views compare with their own masks.

#include "canvas/CanvasTypes.h"
#include "model/ViewTabs.h"

#include <QList>
#include <QPoint>
#include <QStackedWidget>
#include <QWidget>

class QAction;
class QTabBar;
class SnWorkspace;

// The page stack of the tab host. Pages change only when the view asks.
class IVTabWidget : public QStackedWidget {
    Q_OBJECT
public:
    explicit IVTabWidget(QWidget* parent = nullptr);

    // Adds a page; the index of the page.
    int addPage(QWidget* page) { return addWidget(page); }
    bool holdsPage(QWidget* page) const { return indexOf(page) >= 0; }

public slots:
    // Shows the page of that index (out-of-range indices are ignored).
    void showPageSlot(int index);
};

class ImageView : public QWidget {
    Q_OBJECT
public:
    // The tab values CutOutTab, BlingTab and AllTabs; the views below the
    // tab host name the type ViewTabs::Tab.
    using ViewTab = ::ViewTabs::Tab;
    using enum ::ViewTabs::Tab;
    Q_DECLARE_FLAGS(ViewTabs, ViewTab)

    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void addViewTab(QWidget* page, const QString& label, const QString& whatsThis, const QString& toolTip,
                    ImageView::ViewTab tab);
    ImageView::ViewTab currentViewTab() const;
    // Makes the first tab carrying `tab` current unless the current tab is
    // in `mask`; the current tab's value in that case, 0 otherwise.
    int switchToViewTab(int mask, int tab);

    QSize minimumSizeHint() const override;

    QTabBar* tabBar() const { return m_tabBar; }
    IVTabWidget* tabWidget() const { return m_tabWidget; }
    SnWorkspace* workspace() const { return m_workspace; }
    QList<QAction*>& tabActions() { return m_tabActions; }

    // The tab host of the running window, or null (the last one made).
    static ImageView* current();

signals:
    void sayViewportRectChanged(GRectF rect, qreal zoom);
    void viewTabChanged(ImageView::ViewTab tab);
    void activateArrowTargetAt(ImagePointF point);
    void addTabAction(QAction* action);
    void switchToTab(int pageIndex);

public slots:
    void fitImageOnScreenSlot();
    void minCheckedMoveImageViewportToSlot(ImageRectF rect);
    void moveImageViewportToSlot(ImageRectF rect);
    void panImageViewportSlot(QPoint delta);
    void centreViewportOnSlot(QPoint point);
    void zoomInSlot();
    void zoomOutSlot();
    void zoomToSlot(qreal zoom);
    void zoomTo100PercentSlot();

private slots:
    void currentTabChanged(int index);
    void switchTab();

private:
    struct TabRecord {
        int tab;
        int page;
    };

    QTabBar* m_tabBar = nullptr;
    IVTabWidget* m_tabWidget = nullptr;
    int m_pageCount = 0;
    SnWorkspace* m_workspace = nullptr;
    QList<QAction*> m_tabActions;
    QList<TabRecord> m_tabRecords;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ImageView::ViewTabs)
