/*
 * Edits the process's XDG variables so that just absolute paths remain, and records a line for
 * each variable it changes. Single folders are handled first, then the colon-separated lists;
 * unset and empty variables are left alone. The lines go to the caller and also onto a static
 * list, which ignoredPaths copies out.
 */
#include "fileio/BaseDirectories.h"

#include <QByteArray>
#include <QByteArrayList>
#include <cstdlib>

namespace basedirs {

namespace {

QStringList& ignored()
{
    static QStringList lines;
    return lines;
}

QString note(const char* name, const QByteArray& value, bool list)
{
    return (list ? QStringLiteral("%1 \"%2\" holds paths that are not absolute; they are ignored")
                 : QStringLiteral("%1 \"%2\" is not an absolute path; it is ignored"))
        .arg(QString::fromLatin1(name), QString::fromLocal8Bit(value));
}

}  // namespace

QStringList ignoreRelativePaths()
{
    QStringList lines;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // An empty value counts as unset.
        if (!value || !*value || *value == '/') continue;
        // The note is made before the variable is removed, because value points into the
        // environment.
        lines << note(name, value, false);
        ::unsetenv(name);
    }
    for (const char* name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        // A copy, needed because the entries and the note outlive the scan of the environment's
        // own string. From "/a:b:/c" the loop keeps "/a:/c"; an empty entry, as in "/a::/c",
        // counts as dropped too.
        const QByteArray list(value);
        QByteArrayList kept;
        bool dropped = false;
        for (const QByteArray& entry : list.split(':')) {
            if (entry.startsWith('/'))
                kept << entry;
            else
                dropped = true;
        }
        if (!dropped) continue;
        lines << note(name, list, true);
        if (kept.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, kept.join(':').constData(), 1);
    }
    ignored() << lines;
    return lines;
}

QStringList ignoredPaths()
{
    return ignored();
}

}  // namespace basedirs
