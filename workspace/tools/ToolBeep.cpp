/*
 * Routes the tools' beep through one replaceable function, kept in a function-local static and
 * preferred whenever it is set.
 */
#include "tools/ToolBeep.h"

#include <QApplication>

namespace {
std::function<void()>& hook()
{
    static std::function<void()> h;
    return h;
}
}  // namespace

namespace toolbeep {
void beep()
{
    if (hook())
        hook()();
    else
        QApplication::beep();
}

void setHook(std::function<void()> h)
{
    hook() = std::move(h);
}
}  // namespace toolbeep
