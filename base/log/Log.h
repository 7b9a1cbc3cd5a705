#pragma once
// The run's log: one file per run, named by the time the run started, in the
// per-user log folder. Write a line with
//     logStream() << "text" << value;
//     logEndLine();
// from any thread: each thread gathers its line on its own and the finished
// line is written whole. Qt's warnings reach the log through the message handler.

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTextStream>
#include <QtGlobal>
#include <mutex>

class QFile;

class Logger : public QTextStream {
public:
    // Opens the log and becomes the global log stream.
    Logger();
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    using Switches = QMap<QtMsgType, bool>;
    // Installs the message handler with the per-type switches: echo to standard
    // error, and write to the log file.
    void installMessageHandler(const Switches& echo, const Switches& file);
    void handleMessage(QtMsgType type, const QString& text);
    void writeLine(const QString& text);
    void writeLine(const char* text);
    // A line that already starts with its time stamp (see logStream()).
    void writeStampedLine(const QString& line);

    // Whether the log went to a file (false: kept in memory only).
    bool hasFile() const { return m_file != nullptr; }
    // The text kept in memory when no file could be opened.
    QString memoryText() const { return m_memory; }
    // The log folder as accepted: opened once, a folder of this user's and
    // not a link. -1 when it was refused. Valid while the logger lives.
    int folderDescriptor() const { return m_folder; }

private:
    QtMessageHandler m_previous = nullptr;
    Switches m_echo;
    Switches m_fileSwitches;
    QFile* m_file = nullptr;
    int m_folder = -1;
    QString m_memory;
    std::mutex m_mutex;  // one line at a time, whichever thread writes it
};

// The global log stream, or null when no logger exists.
Logger* logger();

// Writes the time stamp to the log and returns the stream; end the line with logEndLine().
QTextStream& logStream();
void logEndLine();

QString logTimestamp();    // "hh:mm:ss.zzz "
QString logDirectory();    // the per-user log folder
QDateTime runTimestamp();  // the start of this run, taken once
// For tests: the time the run's time stamp is to say; takes effect only
// before the time stamp is first asked for.
void fixRunTimestamp(const QDateTime& start);
// Log folder + run time stamp "yyyy.MM.dd_hh.mm.ss.zzz"; once the run's log
// is made, its name, which has "-2", "-3" ... added when another run (started
// in the same millisecond) or a file already had the stamp.
QString logFileBaseName();
QString crashDumpFileName();  // base name + ".dmp"
