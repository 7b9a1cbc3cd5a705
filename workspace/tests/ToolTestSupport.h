#pragma once
// Shared by the tool tests: a main window for the tool actions, the beep
// counted, the tab relay on the masking tab, and synthetic mouse events.

#include "model/WorkspaceHost.h"
#include "tools/GmTool.h"
#include "tools/ToolBeep.h"
#include "tools/ViewTabs.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>
#include <memory>

namespace tooltest {

// The main window the tool actions hang off, a beep counter and the masking
// tab, for the life of a test.
struct ToolEnvironment {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    int beeps = 0;

    ToolEnvironment()
    {
        WorkspaceHost::setMainWindow(window.get());
        toolbeep::setHook([this] { ++beeps; });
        ViewTabRelay::instance()->setSwitcher({});
        ViewTabRelay::instance()->setCurrentTab(ViewTabs::Masking);
        GmTool::setUsableToolChooser({});
        GmTool::targetHooks() = ToolTargetHooks();
    }
    ~ToolEnvironment()
    {
        toolbeep::setHook({});
        GmTool::setUsableToolChooser({});
        GmTool::targetHooks() = ToolTargetHooks();
        WorkspaceHost::setMainWindow(nullptr);
    }
};

inline QMouseEvent mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPointF at = QPointF(10, 10))
{
    return QMouseEvent(type, at, at, at, button, held, modifiers);
}

inline QMouseEvent press(QPointF at = QPointF(10, 10))
{
    return mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, at);
}
inline QMouseEvent move(Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPointF at = QPointF(10, 10))
{
    return mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, modifiers, at);
}
inline QMouseEvent release(QPointF at = QPointF(10, 10))
{
    return mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, at);
}

}  // namespace tooltest
