#include "ProgramRun.h"

#include "testing/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

ProgramResult ProgramRun::run(const QStringList& arguments, const Awaited& awaited)
{
    return runTogether(1, arguments, awaited.orSay("the program to end")).constFirst();
}

namespace {
constexpr uid_t nobody = 65534;

// Lets every user pass through the folder and the folders above it up to the
// tests' root.
void openUpToRoot(const QString& folder)
{
    for (QString each = folder; each.startsWith(TestEnvironment::root()); each = QFileInfo(each).path())
        chmod(QFile::encodeName(each).constData(), 0711);
}

// Hands the folder and everything in it to the user, and lets every user
// pass through the folders above it up to the tests' root.
void handOver(const QString& home, uid_t user)
{
    const auto give = [user](const QString& path) { lchown(QFile::encodeName(path).constData(), user, user); };
    give(home);
    QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) give(it.next());
    openUpToRoot(QFileInfo(home).path());
}

// The program as another user starts it: a copy in a folder of the tests'
// root, since the built one may lie under a folder only its owner enters
// (a home of mode 0700, a folder made by mktemp -d). It lies in a bin folder
// of its own, as an installed program does, with nothing beside it that the
// program would read next to itself. Made once for each test program and
// removed with the tests' root; nothing, with the failure, when it cannot
// be made.
QString programForOtherUsers(QString& failure)
{
    const QString folder = TestEnvironment::root() + QStringLiteral("/program-for-other-users/bin");
    const QString copy = folder + QStringLiteral("/tessaly");
    if (QFileInfo(copy).isFile()) return copy;
    const QString partial = copy + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QDir().mkpath(folder)) {
        failure = QStringLiteral("the folder %1 could not be made").arg(folder);
        return QString();
    }
    QFile built(QStringLiteral(TESSALY_EXECUTABLE));
    if (!built.copy(partial)) {
        failure = QStringLiteral("the program could not be copied to %1: %2").arg(partial, built.errorString());
        return QString();
    }
    // Read and run by every user, written by none of them.
    if (chmod(QFile::encodeName(partial).constData(), 0755) != 0 ||
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(copy).constData()) != 0) {
        failure = QStringLiteral("the copy of the program could not be readied as %1").arg(copy);
        QFile::remove(partial);
        return QString();
    }
    openUpToRoot(folder);
    return copy;
}

// Why the user cannot run the program, or nothing when it can: the program
// is tried as the user would start it (searching every folder above it), and
// the first folder on its path that lets no other user through is named.
QString whyUserCannotRunTheProgram(const QString& program, uid_t user)
{
    QProcess probe;
    probe.setChildProcessModifier([user] {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(126);
    });
    probe.start(QStringLiteral("test"), {QStringLiteral("-x"), program});
    if (!probe.waitForFinished(kHangGuardMs))
        return QStringLiteral("the check whether the user can run the program did not end");
    if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return QString();
    if (probe.exitCode() == 126) return QStringLiteral("the tests could not become the user (setuid)");
    for (QString folder = QFileInfo(program).path(); folder != QStringLiteral("/"); folder = QFileInfo(folder).path()) {
        struct stat st;
        if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid != user && !(st.st_mode & S_IXOTH))
            return QStringLiteral("%1 (mode %2) lets no other user through to the program %3; let them through "
                                  "(chmod o+x) or run the tests with TMPDIR a folder they can reach")
                .arg(folder, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')), program);
    }
    return QStringLiteral("the user cannot run %1").arg(program);
}
}  // namespace

QList<ProgramResult> ProgramRun::runTogether(int count, const QStringList& arguments, const Awaited& awaited)
{
    return runEach(QList<QStringList>(count, arguments), awaited);
}

QList<ProgramResult> ProgramRun::runEach(const QList<QStringList>& argumentsEach, const Awaited& awaited)
{
    const qsizetype count = argumentsEach.size();
    const bool dropPrivileges = m_unprivileged && geteuid() == 0;
    QString program = m_program;
    if (dropPrivileges) {
        // A program the user cannot reach would never start: the test fails
        // now, saying why, rather than wait out its guard.
        QString why;
        program = programForOtherUsers(why);
        if (why.isEmpty()) why = whyUserCannotRunTheProgram(program, nobody);
        if (!why.isEmpty()) {
            ADD_FAILURE() << "the program cannot run as the user nobody: " << why.toStdString();
            ProgramResult refused;
            refused.standardError = why;
            return QList<ProgramResult>(count, refused);
        }
        handOver(m_home.path(), nobody);
    }
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : argumentsEach) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        process.setProcessEnvironment(m_environment);
        process.setWorkingDirectory(m_home.path());
        if (dropPrivileges)
            process.setChildProcessModifier([] {
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
            });
        process.start(program, arguments);
    }
    // Each one's end is read by waiting on it alone; no event loop runs
    // meanwhile.
    std::vector<bool> finished(processes.size(), false);
    waitGuarded(
        [&](int ms) {
            const QDeadlineTimer deadline(ms);
            bool all = true;
            for (std::size_t i = 0; i < processes.size(); ++i) {
                // One that could not start has ended too (its wait would
                // answer false until the guard).
                if (!finished[i])
                    finished[i] = processes[i]->state() == QProcess::NotRunning ||
                                  processes[i]->waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 0)));
                all = all && finished[i];
            }
            return all;
        },
        awaited.orSay(QString("the %1 runs of the program started together to end").arg(count).toStdString()));
    QList<ProgramResult> results;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        QProcess* process = processes[i].get();
        ProgramResult result;
        result.finished = finished[i];
        if (!result.finished) process->kill(), process->waitForFinished();
        result.status = process->exitStatus();
        result.exitCode = process->exitCode();
        result.standardError = QString::fromUtf8(process->readAllStandardError());
        if (process->error() == QProcess::FailedToStart)
            result.standardError += QStringLiteral("the program could not be started: ") + process->errorString();
        results << result;
    }
    return results;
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

QString ProgramRun::logs() const
{
    QString all;
    for (const QString& name : files(logFolder(), "*.txt")) all += readAll(logFolder() + "/" + name);
    return all;
}

StartedRun::StartedRun(const ProgramRun& program, const QStringList& arguments, std::function<void()> inChild,
                       const QStringList& launcher)
{
    m_process.setProcessEnvironment(program.environment());
    m_process.setWorkingDirectory(program.home());
    if (inChild) m_process.setChildProcessModifier(inChild);
    if (launcher.isEmpty())
        m_process.start(program.program(), arguments);
    else
        m_process.start(launcher.first(), launcher.mid(1) + QStringList{program.program()} + arguments);
    m_started = waitForStarted(m_process);
}

bool StartedRun::command(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_process.write(bytes) != bytes.size()) return false;
    return waitGuarded([&](int ms) { return m_process.bytesToWrite() == 0 || m_process.waitForBytesWritten(ms); },
                       "the program's standard input to take a command");
}

StartedRun::~StartedRun()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished();
}

bool StartedRun::signal(int signal) const
{
    return m_process.processId() > 0 && ::kill(pid_t(m_process.processId()), signal) == 0;
}

bool StartedRun::waitForEnd(int boundMs, const Awaited& awaited)
{
    const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, boundMs,
                                 awaited.orSay("the program to end"));
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished();
    }
    return ended;
}
