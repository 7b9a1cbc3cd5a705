/*
 * Fills a tool bar with the entries that serve the current work tab. Entries hold a tool or a
 * plain action and are kept in the order they were added; viewChanged empties the bar, shows the
 * matching ones again and triggers one of them, by preference the tool last used on that tab. An
 * entry is dropped when its tool or action is destroyed. A separate button class paints a small
 * triangle when it holds several actions.
 */
#include "tools/ToolBarPalette.h"

#include "model/ViewTabs.h"
#include "tools/GmTool.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QWidgetAction>

struct ToolBarPalette::Private {
    QList<Entry*> entries;
    // Zero until the first viewChanged. No mask matches zero, so entries added before then are
    // stored but not shown.
    int currentTab = 0;
    // Keyed by tab. The pointers are borrowed from entries, so an entry must leave this table
    // before it is deleted.
    QHash<int, Entry*> rememberedEntry;
    // Separators made by the last rebuild; replaced by the next.
    QList<QAction*> separators;
};

ToolBarPalette::ToolBarPalette() : QToolBar(nullptr), d(std::make_unique<Private>()) {}

ToolBarPalette::~ToolBarPalette()
{
    // The widget actions die with the bar, after its record: nothing may call back.
    for (Entry* e : std::as_const(d->entries)) {
        if (QAction* a = actionOf(*e)) disconnect(a, nullptr, this, nullptr);
        if (e->tool) disconnect(e->tool, nullptr, this, nullptr);
    }
    qDeleteAll(d->entries);
}

QAction* ToolBarPalette::actionOf(const Entry& entry)
{
    if (entry.tool) return entry.tool->action();
    return entry.action;
}

int ToolBarPalette::tabsOf(const Entry& entry)
{
    // The mask counts for plain actions only; a tool is asked for its tabs each time.
    return entry.tool ? entry.tool->viewTabs() : entry.mask;
}

int ToolBarPalette::currentTab() const
{
    return d->currentTab;
}

const QList<ToolBarPalette::Entry*>& ToolBarPalette::entries() const
{
    return d->entries;
}

const ToolBarPalette::Entry* ToolBarPalette::rememberedEntry(int tab) const
{
    return d->rememberedEntry.value(tab, nullptr);
}

void ToolBarPalette::addTool(GmTool* tool, const QString& group)
{
    if (!tool) return;
    Entry entry;
    entry.tool = tool;
    entry.group = group;
    addEntry(entry);
}

void ToolBarPalette::addViewAction(QAction* action, int mask, const QString& group)
{
    Entry entry;
    entry.action = action;
    entry.mask = mask;
    entry.group = group;
    addEntry(entry);
}

void ToolBarPalette::addViewWidget(QWidget* widget, int mask, const QString& group, bool separatorBefore)
{
    auto* action = new QWidgetAction(this);
    // The widget action takes ownership of the widget, and the bar owns the action.
    action->setDefaultWidget(widget);
    Entry entry;
    entry.action = action;
    entry.mask = mask;
    entry.group = group;
    entry.separatorBefore = separatorBefore;
    addEntry(entry);
}

void ToolBarPalette::addEntry(const Entry& source)
{
    QAction* action = actionOf(source);
    // A tool without an action has nothing to show.
    if (!action) return;
    connect(action, &QObject::destroyed, this, &ToolBarPalette::actionDestroyed);
    // A tool that goes before its action takes its entry with it.
    if (source.tool) connect(source.tool, &QObject::destroyed, this, &ToolBarPalette::actionDestroyed);
    auto* entry = new Entry(source);
    // Shows the stored copy, not the source, because showEntry records the group label in the
    // entry.
    if (tabsOf(*entry) & d->currentTab) showEntry(*entry);
    d->entries.append(entry);
}

void ToolBarPalette::showEntry(Entry& entry)
{
    if (d->currentTab == ViewTabs::Masking && !entry.group.isEmpty()) {
        // Sets the group off from what is already there; the first group on the bar gets no
        // separator.
        if (!actions().isEmpty()) d->separators.append(addSeparator());
        // The label is made once and put back on later rebuilds, so clearing the bar must detach
        // it without deleting it.
        if (!entry.groupLabelAction) {
            auto* label = new QLabel(entry.group);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            label->setVisible(true);
            entry.groupLabelAction = addWidget(label);
        } else {
            QWidget::addAction(entry.groupLabelAction);
        }
    }
    QAction* action = actionOf(entry);
    QWidget::addAction(action);
    // Inserted before the action, hence between the group label, if shown, and the entry.
    if (entry.separatorBefore) d->separators.append(insertSeparator(action));
}

void ToolBarPalette::viewChanged(int tab)
{
    GmTool* current = GmTool::currentTool();
    // Remembers the tool for the tab being left, so it must run before currentTab changes. With no
    // tool, the do-nothing tool or one not on this bar, the tab's old memory is erased.
    if (d->currentTab != 0) {
        Entry* found = nullptr;
        if (current && current != GmTool::noTool())
            for (Entry* e : std::as_const(d->entries))
                if (e->tool == current) {
                    found = e;
                    break;
                }
        if (found)
            d->rememberedEntry.insert(d->currentTab, found);
        else
            d->rememberedEntry.remove(d->currentTab);
    }
    // Set before the loop below, as showEntry reads it to decide on group labels.
    d->currentTab = tab;

    Entry* candidate = d->rememberedEntry.value(tab, nullptr);
    // A tool may have stopped serving the tab since it was remembered.
    if (candidate && !(tabsOf(*candidate) & tab)) candidate = nullptr;

    // Removing only detaches the actions. Just the separators are deleted, since showEntry makes
    // new ones.
    for (QAction* a : actions()) QWidget::removeAction(a);
    qDeleteAll(d->separators);
    d->separators.clear();

    for (Entry* e : std::as_const(d->entries)) {
        if (!(tabsOf(*e) & tab)) continue;
        showEntry(*e);
        // Without a remembered entry the first enabled one in the order of adding is taken, be it
        // a tool or a plain action.
        if (!candidate && actionOf(*e)->isEnabled()) candidate = e;
    }

    if (candidate) {
        actionOf(*candidate)->trigger();
    } else if (current && !(current->viewTabs() & tab)) {
        // Nothing on this tab can be triggered and the current tool does not serve it, so the
        // do-nothing tool takes over.
        if (NoTool* none = GmTool::noTool()) none->installSlot();
    }
}

void ToolBarPalette::removeAction(QAction* action)
{
    QWidget::removeAction(action);
}

void ToolBarPalette::updateView()
{
    // A rebuild for the same tab remembers the current tool first and then triggers it again,
    // provided it still serves the tab.
    viewChanged(d->currentTab);
}

void ToolBarPalette::actionDestroyed(QObject* object)
{
    for (int i = 0; i < d->entries.size(); ++i) {
        Entry* e = d->entries.at(i);
        // A destroyed tool action reads as null through its tool.
        const bool match = e->tool == object || (!e->tool && e->action == object) ||
                           (e->tool && e->tool->action() == nullptr);
        if (!match) continue;
        // The remembered pointers go before the entry is deleted, or the next visit to that tab
        // would use a dangling one.
        for (auto it = d->rememberedEntry.begin(); it != d->rememberedEntry.end();)
            it = it.value() == e ? d->rememberedEntry.erase(it) : std::next(it);
        d->entries.removeAt(i);
        delete e;
        // One signal removes at most one entry.
        return;
    }
}

ToolPaletteButton::ToolPaletteButton() : QToolButton(nullptr) {}

void ToolPaletteButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (actions().size() < 2) return;
    QPainter painter(this);
    // Moves the triangle along with the face of a pressed button.
    if (isDown())
        painter.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, nullptr, this),
                          style()->pixelMetric(QStyle::PM_ButtonShiftVertical, nullptr, this));
    // The origin is 8 pixels in from the right and bottom edges. On a 40 by 40 button it is (32,
    // 32), and the triangle's rows lie at y = 30, 31 and 32, 7, 5 and 3 pixels wide, pointing
    // down.
    painter.translate(width() - 8, height() - 8);
    auto triangle = [&painter] {
        painter.drawLine(-4, -2, 2, -2);
        painter.drawLine(-3, -1, 1, -1);
        painter.drawLine(-2, 0, 0, 0);
    };
    const QPalette& pal = palette();
    if (isEnabled()) {
        painter.setPen(QPen(pal.color(QPalette::ButtonText), 1));
        triangle();
    } else {
        painter.save();
        // A light copy one pixel down and right, with the mid-tone one over it, gives the etched
        // look of a disabled button.
        painter.translate(1, 1);
        painter.setPen(QPen(pal.color(QPalette::Light), 1));
        triangle();
        painter.restore();
        painter.setPen(QPen(pal.color(QPalette::Mid), 1));
        triangle();
    }
}
