#pragma once
// What a process holds in memory, read from /proc: its resident memory now
// ("VmRSS:") and at its peak ("VmHWM:"), and the peak made the present again,
// so that a test measures what one step costs.

#include <QFile>
#include <QString>

#include <cstring>

namespace processmemory {

// Whether the address sanitizer's allocator (and its shadow memory) is in use.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// A line of a process's status ("VmRSS:", "VmHWM:") in kilobytes; -1 when it cannot be read.
inline qint64 statusKilobytes(const char* field, const QString& process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Makes the process's peak resident memory its present one; false where the
// system does not allow it.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && clear.write("5", 1) == 1;
}

}  // namespace processmemory
