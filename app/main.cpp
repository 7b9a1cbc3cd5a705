#include "fileio/BaseDirectories.h"
#include "log/Log.h"
#include "memory/FreedMemory.h"
#include "shell/CrashGuard.h"
#include "shell/RunApplication.h"
#include "shell/TestHooks.h"

int main(int argc, char** argv)
{
    // The run's time stamp is taken here, at the start of the process.
    testhooks::atProcessStart();
    runTimestamp();
    freedmemory::shareFreedMemoryBetweenThreads();
    // Before any thread runs and before Qt reads them.
    basedirs::ignoreRelativePaths();
    installCrashGuard();
    return runApplication(argc, argv);
}
