#include "log/Log.h"
#include "shell/CrashGuard.h"
#include "shell/RunApplication.h"

#include <QFile>

int main(int argc, char** argv)
{
    // The run's time stamp is taken here, at the start of the process.
    installCrashGuard(QFile::encodeName(crashDumpFileName()).constData());
    return runApplication(argc, argv);
}
