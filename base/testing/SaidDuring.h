#pragma once
// What a piece of work said while it ran: the lines it wrote onto standard
// error (from any thread, the libraries' own included) and the messages it
// gave through Qt (qWarning and the like, which the program's log takes).

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>

namespace said {

struct Heard {
    std::mutex mutex;
    QStringList lines;
};

inline Heard& heard()
{
    static Heard instance;
    return instance;
}

inline void hear(QtMsgType, const QMessageLogContext&, const QString& text)
{
    Heard& h = heard();
    const std::lock_guard<std::mutex> lock(h.mutex);
    h.lines << text;
}

}  // namespace said

// Runs the work and returns what it said: standard error as written, then
// Qt's messages a line each; empty when it said nothing.
template <typename Work>
std::string saidDuring(Work&& work)
{
    said::Heard& h = said::heard();
    {
        const std::lock_guard<std::mutex> lock(h.mutex);
        h.lines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(said::hear);
    testing::internal::CaptureStderr();
    std::forward<Work>(work)();
    std::string text = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(previous);
    const std::lock_guard<std::mutex> lock(h.mutex);
    for (const QString& line : std::as_const(h.lines)) text += line.toStdString() + '\n';
    return text;
}
