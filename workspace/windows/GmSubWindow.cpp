/*
 * Shows and hides tool windows from two conditions: the user's wish in m_userOpen and the enabled
 * state of the toggle action, which follows the work tab. updateVisibility() combines them, and
 * the user and tab slots change one condition and then call it. The resulting Show and Hide events
 * set the action's check mark and emit visibilityChanged(), from which the dock column decides
 * whether to show itself. Docking goes one way: setDock() first, then setFloating(false, ...),
 * which moves the window into the column.
 */
#include "windows/GmSubWindow.h"

#include <QAction>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>

// ---- TitleButton ----

TitleButton::TitleButton(QWidget* parent) : QAbstractButton(parent)
{
    // A click on the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

QSize TitleButton::sizeHint() const
{
    ensurePolished();
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    int side = 0;
    if (!icon().isNull()) {
        const QSize actual = icon().actualSize(QSize(iconSize, iconSize));
        side = qMax(actual.width(), actual.height());
    }
    // Two pixels of margin on each side: a 16-pixel icon gives a 20 x 20 button, and no icon gives
    // 4 x 4.
    side += 4;
    return QSize(side, side);
}

void TitleButton::enterEvent(QEnterEvent* event)
{
    // paintEvent() draws the panel from underMouse(), so entering and leaving must each ask for a
    // repaint.
    if (isEnabled()) update();
    QAbstractButton::enterEvent(event);
}

void TitleButton::leaveEvent(QEvent* event)
{
    if (isEnabled()) update();
    QAbstractButton::leaveEvent(event);
}

void TitleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (isEnabled() && underMouse() && !isChecked() && !isDown()) {
        QStyleOptionToolButton option;
        option.initFrom(this);
        option.state |= QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    } else if (isEnabled() && underMouse() && (isChecked() || isDown())) {
        QStyleOptionToolButton option;
        option.initFrom(this);
        option.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    }
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const QPixmap pixmap = icon().pixmap(QSize(iconSize, iconSize), devicePixelRatio(),
                                         isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // Centring needs logical pixels: at a device pixel ratio of 2 a 32-pixel pixmap counts as 16,
    // so in a 20-pixel button it starts at (20 - 16) / 2 = 2.
    const QSize logical = pixmap.deviceIndependentSize().toSize();
    painter.drawPixmap(QRect(QPoint((width() - logical.width()) / 2, (height() - logical.height()) / 2), logical),
                       pixmap);
}

// ---- TitleWidget ----

TitleWidget::TitleWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    m_label = new QLabel(QStringLiteral("Title"), this);
    m_label->setAlignment(Qt::AlignCenter);
    m_button = new TitleButton(this);
    m_button->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
    layout->addWidget(m_label, 1);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);

    // Without this the Window colour set below would not be painted behind a child widget.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // Setting every colour group keeps the bar the same in active, inactive and disabled windows.
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        palette.setColor(QPalette::ColorGroup(group), QPalette::Window, QColor(0, 189, 242));
    setPalette(palette);
    QPalette labelPalette = m_label->palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        labelPalette.setColor(QPalette::ColorGroup(group), QPalette::WindowText, QColor(255, 255, 255));
    m_label->setPalette(labelPalette);
}

void TitleWidget::setTitle(const QString& title)
{
    m_label->setText(title);
}

QString TitleWidget::title() const
{
    return m_label->text();
}

// ---- GmSubWindow ----

GmSubWindow::GmSubWindow(const QString& title, QWidget* parent, QWidget* menuHost, const QString& shortcut)
    : QWidget(parent, Qt::Tool), m_floatParent(parent)
{
    m_layout = new GmSubWindowLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new TitleWidget(this);
    m_layout->addWidget(m_titleBar, 0);
    m_toggleAction = new QAction(this);
    m_toggleAction->setCheckable(true);
    // Uses triggered, not toggled: event() calls setChecked() when the window shows or hides, and
    // that must not come back here as a user's choice.
    connect(m_toggleAction, &QAction::triggered, this, &GmSubWindow::toggleViewSlot);
    connect(m_titleBar->closeButton(), &QAbstractButton::clicked, this, &GmSubWindow::closeViewSlot);

    setObjectName(QStringLiteral("DockWidget: ") + title);
    // Must follow the creation of the action and the title bar, because changeEvent() copies the
    // new title into both.
    setWindowTitle(title);

    if (menuHost) {
        if (!shortcut.isEmpty()) m_toggleAction->setShortcut(QKeySequence(shortcut));
        menuHost->addAction(m_toggleAction);
    }
    if (!shortcut.isEmpty()) {
        const QString tip = title + QStringLiteral(" (") + shortcut + QStringLiteral(")");
        setToolTip(tip);
        m_toggleAction->setToolTip(tip);
    }
}

GmSubWindow::~GmSubWindow()
{
    // The pointer is null for a window that never had a dock or whose dock is being destroyed.
    if (m_dock) m_dock->removeWindow(this);
}

void GmSubWindow::setFloating(bool floating, bool restoring)
{
    // Nothing makes a docked window float again.
    if (floating || !m_dock) return;
    // Taken while the window still floats, since docking replaces its geometry. When restoring,
    // the geometry already held is kept.
    if (!restoring) m_savedGeometry = saveGeometry();
    // A fixed-size constraint pins the maximum size to the size hint; both are lifted so that the
    // column can stretch the window.
    if (!m_resizable) {
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    }
    // Changing the flags hides the widget, so updateVisibility() below has to show it again if it
    // is wanted.
    setWindowFlags(Qt::Widget);
    m_titleBar->show();
    m_dock->addWindow(this);
    if (!restoring) updateVisibility();
}

void GmSubWindow::setWidget(QWidget* content)
{
    // The old content leaves the layout but is not deleted; it remains a child of this window.
    if (m_content) m_layout->removeWidget(m_content);
    m_content = content;
    if (content) {
        m_layout->addWidget(content, 1);
        // Only a layout the content already has is adjusted, so build it before calling
        // setWidget().
        if (QLayout* inner = content->layout()) {
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(5);
        }
    }
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(5);
}

void GmSubWindow::updateVisibility()
{
    const bool wanted = m_userOpen && m_toggleAction->isEnabled();
    // A docked window is judged against its parent: inside a hidden dock isVisible() is false even
    // for a window that was shown, while isVisibleTo() ignores the dock's own state.
    const bool visible = isFloating() ? isVisible() : (parentWidget() ? isVisibleTo(parentWidget()) : isVisible());
    if (wanted == visible) return;
    if (wanted) {
        m_titleBar->setVisible(!isFloating());
        // A child shown inside a hidden dock gets no Show event, so the dock has to be told here.
        // Its connection is queued, so it looks at the window after show() has run.
        emit visibilityChanged();
        show();
    } else {
        if (isFloating()) m_savedGeometry = saveGeometry();
        hide();
    }
}

void GmSubWindow::setResizable(bool resizable)
{
    if (resizable == m_resizable) return;
    m_resizable = resizable;
    // A docked window only records the value; FakeDock::addWindow() reads it to choose the
    // stretch.
    if (isFloating()) m_layout->setSizeConstraint(resizable ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
}

QByteArray GmSubWindow::saveState()
{
    if (isFloating() && isVisible()) m_savedGeometry = saveGeometry();
    // One byte for the open flag, then the geometry: an open window gives 0x01 followed by the
    // saveGeometry() bytes. Docked or hidden windows contribute the geometry saved last.
    QByteArray state(1, m_userOpen ? '\x01' : '\x00');
    state.append(m_savedGeometry);
    return state;
}

void GmSubWindow::userShow()
{
    m_userOpen = true;
    updateVisibility();
    setVisible(true);
}

void GmSubWindow::viewTabChangedSlot(ImageView::ViewTab tab)
{
    // Only the action is disabled on a foreign tab; m_userOpen stays, so an open window returns
    // with the next tab in its mask. The default mask 0x3F accepts the lowest six bits.
    m_toggleAction->setEnabled((int(tab) & viewTabs()) != 0);
    updateVisibility();
}

void GmSubWindow::toggleViewSlot(bool open)
{
    m_userOpen = open;
    updateVisibility();
}

void GmSubWindow::closeViewSlot()
{
    m_userOpen = false;
    updateVisibility();
}

bool GmSubWindow::event(QEvent* event)
{
    // Hide leaves m_userOpen alone because a tab change also hides the window, but Close clears
    // it, or the next tab change would reopen the window.
    switch (event->type()) {
    case QEvent::Show:
        emit visibilityChanged();
        m_toggleAction->setChecked(true);
        break;
    case QEvent::Hide:
        emit visibilityChanged();
        m_toggleAction->setChecked(false);
        break;
    case QEvent::Close:
        m_userOpen = false;
        emit visibilityChanged();
        m_toggleAction->setChecked(false);
        break;
    case QEvent::ChildRemoved:
        // The child may already be partly destroyed, so only its address is compared. This also
        // covers content moved to another parent.
        if (static_cast<QChildEvent*>(event)->child() == m_content) m_content = nullptr;
        break;
    default: break;
    }
    return QWidget::event(event);
}

void GmSubWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // The event lives only during this call, so receivers must be connected directly.
        emit escapeKeyPressed(event);
        return;
    }
    event->ignore();
}

void GmSubWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowTitleChange) {
        m_toggleAction->setText(windowTitle());
        m_titleBar->setTitle(windowTitle());
    }
    QWidget::changeEvent(event);
}

// ---- FakeDock ----

FakeDock::FakeDock() : QWidget(nullptr)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // This stretch stays the last item and pushes the windows up, so a count of 1 means an empty
    // column.
    m_layout->addStretch();
    hide();
}

FakeDock::~FakeDock()
{
    // The docked windows go with the dock, after its layout.
    for (GmSubWindow* window : findChildren<GmSubWindow*>(QString(), Qt::FindDirectChildrenOnly))
        if (window->dock() == this) window->setDock(nullptr);
}

void FakeDock::addWindow(GmSubWindow* window)
{
    if (m_layout->indexOf(window) < 0) {
        // Inserts before the trailing stretch: with two windows docked the count is 3 and the new
        // one goes to index 2. Stretch 10000 gives a resizable window the spare height.
        m_layout->insertWidget(m_layout->count() - 1, window, window->isResizable() ? 10000 : 0);
        connect(window, &GmSubWindow::visibilityChanged, this, &FakeDock::childVisibilityChanged, Qt::QueuedConnection);
    }
    if (m_layout->count() > 1 && isHidden() && window->isVisibleTo(this)) show();
}

void FakeDock::removeWindow(GmSubWindow* window)
{
    m_layout->removeWidget(window);
    disconnect(window, nullptr, this, nullptr);
    if (m_layout->count() == 1 && isVisible()) hide();
}

void FakeDock::childVisibilityChanged()
{
    bool anyVisible = false;
    for (GmSubWindow* window : findChildren<GmSubWindow*>(QString(), Qt::FindDirectChildrenOnly))
        if (window->isVisibleTo(this)) anyVisible = true;
    if (anyVisible) {
        // isHidden() asks for the dock's own state; isVisible() would also be false whenever an
        // ancestor is hidden.
        if (isHidden()) show();
    } else if (!isHidden()) {
        hide();
    }
}
