#pragma once
// What the workspace needs to know of the program that hosts it: the main
// window (parent of its message boxes, disabled while a session drains) and
// the product name (title of its message boxes). The shell sets both.

#include <QString>

class QWidget;

namespace WorkspaceHost {
void setMainWindow(QWidget* window);
QWidget* mainWindow();
void setProductName(const QString& name);
// The product name; the application's name until the shell sets one.
QString productName();
}  // namespace WorkspaceHost
