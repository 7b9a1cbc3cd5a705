/*
 * Keeps the main window and product name in function-local statics, created on first use.
 */
#include "model/WorkspaceHost.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget>& window()
{
    // QPointer turns null when the window is destroyed, so mainWindow() then answers null.
    static QPointer<QWidget> w;
    return w;
}
QString& product()
{
    static QString p;
    return p;
}
}  // namespace

namespace WorkspaceHost {
void setMainWindow(QWidget* w)
{
    window() = w;
}
QWidget* mainWindow()
{
    return window().data();
}
void setProductName(const QString& name)
{
    product() = name;
}
QString productName()
{
    return product().isEmpty() ? QCoreApplication::applicationName() : product();
}
}  // namespace WorkspaceHost
