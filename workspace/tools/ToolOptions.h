#pragma once
// The one host of the current tool's option panel, placed in the main
// window's "Options" tool bar. Panels join its stack the first time they are
// shown and leave it only when their tool deletes them.

#include <QWidget>

class GmTool;
class QHBoxLayout;
class QStackedWidget;

class ToolOptions : public QWidget {
    Q_OBJECT
public:
    ToolOptions();
    ~ToolOptions() override;

    // The single host; made without a parent on the first call.
    static ToolOptions* instance();

    // Shows the tool's panel (adding it to the stack the first time) and
    // takes the tool's text as the window title.
    void showTool(GmTool* tool);

    QStackedWidget* stack() const { return m_stack; }

private:
    QHBoxLayout* m_layout = nullptr;
    QStackedWidget* m_stack = nullptr;
};
