#pragma once
// The work tabs a tool or a palette entry belongs to, as bits, and the relay
// through which the tools learn the tab host's current tab and ask it to
// switch. The tab host forwards its changes here (setCurrentTab) and installs
// the function that switches its tab.

#include <QMetaType>
#include <QObject>
#include <functional>

namespace ViewTabs {
constexpr int Masking = 2;
constexpr int Composition = 8;
// Every tab: the tab mask of the tool that does nothing.
constexpr int All = 0x7F;

// The same values as a type, for the tab host's signal and the views' slots
// (the tab host names it ImageView::ViewTab).
enum Tab {
    CutOutTab = Masking,     // the masking tab
    BlingTab = Composition,  // the composition tab
    // Values no tab carries, which the masking canvas still maps: the
    // photograph alone, and the cut-out alone over the background.
    PhotographView = 1,
    CutoutView = 4,
    // Every tab bit (1, 4 and 16 are used as masks by the views).
    AllTabs = All,
};
}  // namespace ViewTabs

Q_DECLARE_METATYPE(ViewTabs::Tab)

class ViewTabRelay : public QObject {
    Q_OBJECT
public:
    // The one relay, made on first use.
    static ViewTabRelay* instance();

    // The tab host's current tab (a single bit); the masking tab until told otherwise.
    int currentTab() const { return m_current; }
    // Asks the tab host to show the tab; without a tab host the relay just
    // takes it as the current tab.
    void switchToTab(int tab);
    // Installed by the tab host: shows a tab (and reports back through setCurrentTab).
    void setSwitcher(std::function<void(int)> switcher) { m_switcher = std::move(switcher); }

signals:
    void viewTabChanged(int tab);

public slots:
    // The tab host's current tab changed; emits viewTabChanged every time.
    void setCurrentTab(int tab);

private:
    int m_current = ViewTabs::Masking;
    std::function<void(int)> m_switcher;
};
