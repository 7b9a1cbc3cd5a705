#include "log/Log.h"

#include "fileio/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Logger* globalLogger = nullptr;

// The folder name under the state folder; the application object's names are
// not set yet when the log opens.
constexpr const char* logFolderName = "Tessaly";

void loggerMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (globalLogger) globalLogger->handleMessage(type, text);
}

// Removes logs whose modification date lies seven or more days before the run's
// start date, oldest first, stopping at the first younger one.
void removeOldLogs(const QString& folder)
{
    const QDate start = runTimestamp().date();
    QDir dir(folder);
    const QFileInfoList logs = dir.entryInfoList({QStringLiteral("20*.txt")}, QDir::Files | QDir::NoSymLinks,
                                                 QDir::Time | QDir::Reversed);
    for (const QFileInfo& log : logs) {
        if (log.lastModified().date().daysTo(start) < 7) break;
        QFile::remove(log.absoluteFilePath());
    }
}

constexpr const char* runStampFormat = "yyyy.MM.dd_hh.mm.ss.zzz";
// Runs that may start in one millisecond; one more finds no name.
constexpr int maxRunsPerStamp = 1000;

// The log this process made, once it has made one: its folder and its base
// name. A later logger of the process in that folder writes on in it.
struct RunLog {
    std::mutex mutex;
    QString folder;
    QString baseName;
};

RunLog& runLog()
{
    static RunLog log;
    return log;
}

// Opens a file of the folder for appending, never through a link planted at
// its name. A relative name is taken in the folder.
int openForAppending(int folder, const QString& name, int flags)
{
    return ::openat(folder, QFile::encodeName(name).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | flags,
                    0600);
}

// Makes the run's log under a name no file of the folder has: the run's time
// stamp, or, when another run (started in the same millisecond) or a file
// left there has it, the stamp with "-2", "-3" and so on. A name whose dump
// is there is taken as well: the run's dump gets its log's name. Returns the
// descriptor and the name (without ".txt"); -1 when no name could be made.
int makeRunLog(int folder, QString& name)
{
    const QString stamp = runTimestamp().toString(QLatin1String(runStampFormat));
    for (int run = 1; run <= maxRunsPerStamp; ++run) {
        const QString candidate = run == 1 ? stamp : stamp + QLatin1Char('-') + QString::number(run);
        struct stat st;
        if (fstatat(folder, QFile::encodeName(candidate + QStringLiteral(".dmp")).constData(), &st,
                    AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const int fd = openForAppending(folder, candidate + QStringLiteral(".txt"), O_CREAT | O_EXCL);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

QFile* textFile(int fd)
{
    if (fd < 0) return nullptr;
    auto* file = new QFile;
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return nullptr;
    }
    return file;
}

// Opens this run's log in the accepted folder: the one the process made
// there before, else a new one of its own.
QFile* openRunLog(int folder, const QString& folderPath)
{
    RunLog& log = runLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.folder == folderPath && !log.baseName.isEmpty())
        return textFile(openForAppending(folder, QFileInfo(log.baseName).fileName() + QStringLiteral(".txt"), O_CREAT));
    QString name;
    QFile* file = textFile(makeRunLog(folder, name));
    if (file) {
        log.folder = folderPath;
        log.baseName = folderPath + QLatin1Char('/') + name;
    }
    return file;
}

struct PendingLine {
    QString text;
    QTextStream stream{&text};
};

PendingLine& pendingLine()
{
    thread_local PendingLine line;
    return line;
}
}  // namespace

Logger::Logger()
{
    globalLogger = this;
    QString error;
    const QString folder = logDirectory();
    m_folder = openPrivateFolder(folder, &error);
    if (m_folder >= 0) {
        removeOldLogs(folder);
        m_file = openRunLog(m_folder, folder);
        const QString path = logFileBaseName() + QStringLiteral(".txt");
        if (!m_file) {
            m_file = textFile(openForAppending(AT_FDCWD, QStringLiteral("/dev/null"), 0));
            if (!m_file) error = QStringLiteral("Failed to open file %1").arg(path);
        }
        if (m_file) {
            setDevice(m_file);
            writeLine(path);
            return;
        }
    }
    // Keep the lines in memory.
    m_memory = error;
    setString(&m_memory);
    qWarning("Could not establish logger: %s", qPrintable(error));
}

Logger::~Logger()
{
    if (globalLogger == this) {
        qInstallMessageHandler(m_previous);
        globalLogger = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    flush();
    setDevice(nullptr);
    delete m_file;
    m_file = nullptr;
    if (m_folder >= 0) ::close(m_folder);
}

void Logger::installMessageHandler(const Switches& echo, const Switches& file)
{
    m_echo = echo;
    m_fileSwitches = file;
    // Qt 6 adds an info level; it counts as debug.
    m_echo[QtInfoMsg] = m_echo.value(QtDebugMsg);
    m_fileSwitches[QtInfoMsg] = m_fileSwitches.value(QtDebugMsg);
    m_previous = qInstallMessageHandler(loggerMessageHandler);
}

void Logger::handleMessage(QtMsgType type, const QString& text)
{
    if (m_echo.value(type)) {
        fprintf(stderr, "%s\n", qPrintable(text));
        fflush(stderr);
    }
    if (m_fileSwitches.value(type)) writeLine(text);
    if (type == QtFatalMsg) abort();
}

void Logger::writeLine(const QString& text)
{
    writeStampedLine(logTimestamp() + text);
}

void Logger::writeStampedLine(const QString& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        // One write per line, straight to the file: nothing waits in a buffer.
        QByteArray bytes = line.toUtf8();
        bytes.append('\n');
        const int fd = m_file->handle();
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            data += written;
            left -= written;
        }
        return;
    }
    *this << line << '\n';
    flush();
}

void Logger::writeLine(const char* text)
{
    writeLine(QString::fromLocal8Bit(text));
}

Logger* logger()
{
    return globalLogger;
}

QTextStream& logStream()
{
    PendingLine& line = pendingLine();
    line.text.clear();
    line.stream.seek(0);
    line.stream << logTimestamp();
    return line.stream;
}

void logEndLine()
{
    PendingLine& line = pendingLine();
    line.stream.flush();
    if (globalLogger) globalLogger->writeStampedLine(line.text);
    line.text.clear();
    line.stream.seek(0);
}

QString logTimestamp()
{
    // Formatting a time through QTime costs more than the rest of a log line;
    // the "hh:mm:ss." part changes once a second and is kept per thread.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    thread_local time_t lastSecond = -1;
    thread_local char text[14];
    if (now.tv_sec != lastSecond) {
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.000 ", local.tm_hour, local.tm_min, local.tm_sec);
        lastSecond = now.tv_sec;
    }
    const long ms = now.tv_nsec / 1000000;
    text[9] = char('0' + ms / 100);
    text[10] = char('0' + ms / 10 % 10);
    text[11] = char('0' + ms % 10);
    return QString::fromLatin1(text, 13);
}

QString logDirectory()
{
    QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QLatin1Char('/') + QLatin1String(logFolderName));
}

namespace {
QDateTime fixedStart;  // set by tests before the run's time stamp is taken
}  // namespace

void fixRunTimestamp(const QDateTime& start)
{
    fixedStart = start;
}

QDateTime runTimestamp()
{
    static const QDateTime start = fixedStart.isValid() ? fixedStart : QDateTime::currentDateTime();
    return start;
}

QString logFileBaseName()
{
    const QString folder = logDirectory();
    RunLog& log = runLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        if (log.folder == folder && !log.baseName.isEmpty()) return log.baseName;
    }
    return folder + QLatin1Char('/') + runTimestamp().toString(QLatin1String(runStampFormat));
}

QString crashDumpFileName()
{
    return logFileBaseName() + QStringLiteral(".dmp");
}
