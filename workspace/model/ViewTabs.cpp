/*
 * Remembers the current tab and passes switch requests to the installed switcher, or directly to
 * setCurrentTab when none is installed.
 */
#include "model/ViewTabs.h"

ViewTabRelay* ViewTabRelay::instance()
{
    static ViewTabRelay* relay = new ViewTabRelay();
    return relay;
}

void ViewTabRelay::switchToTab(int tab)
{
    if (m_switcher)
        m_switcher(tab);
    else
        setCurrentTab(tab);
}

void ViewTabRelay::setCurrentTab(int tab)
{
    m_current = tab;
    emit viewTabChanged(tab);
}
