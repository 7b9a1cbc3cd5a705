/*
 * Keeps a hidden tab bar, a page stack and the tools' relay on the same work tab. A change of the
 * bar's index reaches currentTabChanged(), which switches the page, checks the matching action and
 * then announces the tab value. Tab records, bar tabs and tab actions are matched by position, so
 * their order must agree. The viewport slots pass their requests on to the masking workspace.
 */
#include "windows/ImageView.h"

#include "model/ViewTabs.h"
#include "windows/SnWorkspace.h"

#include <QAction>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

namespace {
QPointer<ImageView> g_currentView;

struct ViewTabRegistration {
    // Runs during static initialisation and registers the type by name, so that queued connections
    // can carry it.
    ViewTabRegistration() { qRegisterMetaType<ImageView::ViewTab>("ImageView::ViewTab"); }
} g_viewTabRegistration;
}  // namespace

IVTabWidget::IVTabWidget(QWidget* parent) : QStackedWidget(parent) {}

void IVTabWidget::showPageSlot(int index)
{
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    g_currentView = this;

    // The tab bar only says which tab is current; the page stack follows it
    // through this view alone.
    m_tabBar = new QTabBar(this);
    m_tabWidget = new IVTabWidget;
    m_tabBar->hide();
    connect(m_tabBar, &QTabBar::currentChanged, this, &ImageView::currentTabChanged);
    connect(this, &ImageView::switchToTab, m_tabWidget, &IVTabWidget::showPageSlot);

    m_workspace = new SnWorkspace(this);

    // The tools learn the current tab, and switch it, through their relay.
    ViewTabRelay* relay = ViewTabRelay::instance();
    connect(this, &ImageView::viewTabChanged, relay,
            [relay](ImageView::ViewTab tab) { relay->setCurrentTab(int(tab)); });
    // The tab serves as both mask and target, so asking for the tab already current does nothing.
    // The lambda holds this view, which is why the destructor must remove it.
    relay->setSwitcher([this](int tab) { switchToViewTab(tab, tab); });

    // Needs the connections above: the first tab becomes current as it is added, and the stack and
    // the relay must hear of it.
    addViewTab(m_workspace, tr("1. Delete Background"),
               tr("<p><b>Delete Background</b> (1)</p><p>Delete the unwanted background from your image to preserve "
                  "the object or product.</p><p>Use the <b>Keepsight Viewer</b> to see your progress.</p>"),
               QString(), CutOutTab);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tabWidget);

    connect(m_workspace, &SnWorkspace::sayDisplayedRectChanged, this, &ImageView::sayViewportRectChanged);
    switchToViewTab(CutOutTab, CutOutTab);
}

ImageView::~ImageView()
{
    // A later view has installed its own switcher, which an older view must not clear.
    if (g_currentView == this) ViewTabRelay::instance()->setSwitcher(nullptr);
}

ImageView* ImageView::current()
{
    return g_currentView.data();
}

void ImageView::addViewTab(QWidget* page, const QString& label, const QString& whatsThis, const QString& toolTip,
                           ImageView::ViewTab tab)
{
    QString text = label;
    // QTabBar would take the character as a shortcut mark: "&Edit" becomes "Edit".
    text.remove(QLatin1Char('&'));

    int pageIndex;
    const bool held = m_tabWidget->holdsPage(page);
    if (!held) {
        // Predicts the index addPage() will give, which holds as long as pages enter the stack
        // only here. The first page gets 0, the next 1; another tab for the first page reuses 0.
        pageIndex = m_pageCount++;
    } else {
        pageIndex = m_tabWidget->indexOf(page);
    }
    // The record first: adding the first tab makes it current at once.
    m_tabRecords.append({int(tab), pageIndex});
    if (!held) m_tabWidget->addPage(page);
    const int index = m_tabBar->addTab(text);
    m_tabBar->setTabWhatsThis(index, whatsThis);
    m_tabBar->setTabToolTip(index, toolTip);
}

ImageView::ViewTab ImageView::currentViewTab() const
{
    const int index = m_tabBar->currentIndex();
    // An empty bar reports index -1 and counts as CutOutTab.
    if (index < 0 || index >= m_tabRecords.size()) return CutOutTab;
    return ImageView::ViewTab(m_tabRecords.at(index).tab);
}

int ImageView::switchToViewTab(int mask, int tab)
{
    const int current = int(currentViewTab());
    if (current & mask) return current;
    for (int i = 0; i < m_tabRecords.size(); ++i) {
        if (m_tabRecords.at(i).tab == tab) {
            m_tabBar->setCurrentIndex(i);
            break;
        }
    }
    // Also returned when no record carries `tab`, in which case the current tab stays.
    return 0;
}

QSize ImageView::minimumSizeHint() const
{
    return QSize(400, 300);
}

void ImageView::currentTabChanged(int index)
{
    if (index >= 0 && index < m_tabRecords.size()) emit switchToTab(m_tabRecords.at(index).page);
    // The list is filled from outside through tabActions(), so it may be shorter than the bar or
    // hold null.
    if (index >= 0 && index < m_tabActions.size() && m_tabActions.at(index)) m_tabActions.at(index)->setChecked(true);
    // Sent last, so directly connected receivers find the new page already current.
    emit viewTabChanged(currentViewTab());
}

void ImageView::switchTab()
{
    // Works only as a slot of a QAction; the action's position in m_tabActions is the tab index.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) return;
    const int index = m_tabActions.indexOf(action);
    if (index >= 0 && index < m_tabBar->count()) m_tabBar->setCurrentIndex(index);
}

void ImageView::fitImageOnScreenSlot()
{
    m_workspace->fitImageOnScreen();
}
void ImageView::minCheckedMoveImageViewportToSlot(ImageRectF rect)
{
    m_workspace->minCheckedMoveImageViewportTo(rect);
}
void ImageView::moveImageViewportToSlot(ImageRectF rect)
{
    m_workspace->moveImageViewportTo(rect);
}
void ImageView::panImageViewportSlot(QPoint delta)
{
    m_workspace->panImageViewport(delta);
}
void ImageView::centreViewportOnSlot(QPoint point)
{
    m_workspace->centreViewportOn(point);
}
void ImageView::zoomInSlot()
{
    // 1.25 and the 0.8 of zoomOutSlot() are reciprocals (1.25 x 0.8 = 1.0), so as factors one step
    // in and one step out cancel.
    m_workspace->zoom(false, 1.25);
}
void ImageView::zoomOutSlot()
{
    m_workspace->zoom(false, 0.8);
}
void ImageView::zoomToSlot(qreal zoom)
{
    m_workspace->zoom(true, zoom);
}
void ImageView::zoomTo100PercentSlot()
{
    m_workspace->zoom(true, 1.0);
}
