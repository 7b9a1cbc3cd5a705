#include "log/ProblemReports.h"

#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProblemReports gatherProblemReports(const QString& logFolder)
{
    ProblemReports reports;
    QDir folder(logFolder.isEmpty() ? logDirectory() : logFolder);
    const QStringList dumps = folder.entryList({QStringLiteral("*.dmp")}, QDir::Files | QDir::Hidden, QDir::Name);
    if (dumps.isEmpty()) return reports;

    reports.found = true;
    const QString eventPath = folder.absoluteFilePath(QStringLiteral("Event"));
    if (!QFileInfo(eventPath).isDir()) {
        folder.mkdir(QStringLiteral("Event"));
        QFile::setPermissions(eventPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QDir event(eventPath);
    reports.eventFolder = event.absolutePath();
    for (const QString& old : event.entryList(QDir::Files | QDir::Hidden | QDir::System)) event.remove(old);

    for (int i = 0; i < dumps.size(); ++i) {
        const QString dump = dumps[i];
        if (i == 0) {
            QString log = dump;
            log.replace(log.size() - 4, 4, QStringLiteral(".txt"));
            for (const QString& name : {dump, log}) {
                if (QFile::rename(folder.absoluteFilePath(name), event.absoluteFilePath(name)))
                    reports.moved << event.absoluteFilePath(name);
            }
        } else {
            folder.remove(dump);
        }
    }
    return reports;
}
