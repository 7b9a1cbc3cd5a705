/*
 * Keeps one set of hooks for all callers, built on first use.
 */
#include "model/ToolTargetHooks.h"

ToolTargetHooks& ToolTargetHooks::instance()
{
    static ToolTargetHooks hooks;
    return hooks;
}
