#include "log/Log.h"
#include "shell/CrashGuard.h"
#include "shell/RunApplication.h"

int main(int argc, char** argv)
{
    // The run's time stamp is taken here, at the start of the process.
    runTimestamp();
    installCrashGuard();
    return runApplication(argc, argv);
}
