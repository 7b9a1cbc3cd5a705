#pragma once
// Shared by the tool tests: a main window for the tool actions, the beep
// counted, the tab relay on the masking tab, and synthetic mouse events.

#include "model/ViewTabs.h"
#include "model/WorkspaceHost.h"
#include "tools/GmTool.h"
#include "tools/ToolBeep.h"

#include <QLabel>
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
    }
    ~ToolEnvironment()
    {
        toolbeep::setHook({});
        GmTool::setUsableToolChooser({});
        WorkspaceHost::setMainWindow(nullptr);
    }
};

// A tool that records what happens to it.
class ProbeTool : public GmTool {
public:
    explicit ProbeTool(const QString& name, const QString& shortcut = QString(), const QString& description = QString())
        : GmTool(name, name, QIcon(), shortcut, description)
    {
        setOptionsPanel(new QLabel(name));
        setEnabledSlot();
    }

    int viewTabs() const override { return tabs; }
    bool isAvailable() const override { return available; }
    void activate(GmTool* previous) override { log.append("activate:" + nameOf(previous)); }
    void deactivate(GmTool* next) override { log.append("deactivate:" + nameOf(next)); }
    void mousePressEvent(QMouseEvent*, QPointF p) override { log.append(QStringLiteral("press@%1").arg(p.x())); }
    void mouseMoveEvent(QMouseEvent*, QPointF) override { log.append("move"); }
    void mouseReleaseEvent(QMouseEvent*, QPointF) override { log.append("release"); }

    static QString nameOf(GmTool* t) { return t ? t->name() : QStringLiteral("none"); }

    int tabs = ViewTabs::Masking;
    bool available = true;
    QStringList log;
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
