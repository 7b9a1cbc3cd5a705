#include "document/CompositionHost.h"

namespace {
CompositionMainWindow* registeredWindow = nullptr;
CompositionItemController* registeredController = nullptr;
}  // namespace

namespace compositionHost {

void setMainWindow(CompositionMainWindow* window)
{
    registeredWindow = window;
}

CompositionMainWindow* mainWindow()
{
    return registeredWindow;
}

void setItemController(CompositionItemController* controller)
{
    registeredController = controller;
}

CompositionItemController* itemController()
{
    return registeredController;
}

}  // namespace compositionHost
