#include "ProgramRun.h"

#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>

ProgramRun::ProgramRun()
    : m_home(TestEnvironment::root() + "/program-XXXXXX"), m_environment(QProcessEnvironment::systemEnvironment())
{
    for (const char* name : {"config", "etc-xdg", "state", "data", "cache", "runtime"})
        QDir().mkpath(m_home.path() + "/" + name);
    QFile::setPermissions(m_home.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert("QT_QPA_PLATFORM", "offscreen");
    m_environment.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
    m_environment.insert("XDG_CONFIG_DIRS", m_home.path() + "/etc-xdg");
    m_environment.insert("XDG_STATE_HOME", m_home.path() + "/state");
    m_environment.insert("XDG_DATA_HOME", m_home.path() + "/data");
    m_environment.insert("XDG_CACHE_HOME", m_home.path() + "/cache");
    m_environment.insert("XDG_RUNTIME_DIR", m_home.path() + "/runtime");
    m_environment.remove("TESSALY_TEST_FAULT");
    m_environment.remove("TESSALY_TEST_CLOSE_AFTER_SHOW");
}

ProgramResult ProgramRun::run(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(m_home.path());
    process.start(QStringLiteral(TESSALY_EXECUTABLE), arguments);
    ProgramResult result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) process.kill(), process.waitForFinished();
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList ProgramRun::files(const QString& folder, const QString& pattern) const
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

QString ProgramRun::readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
