/*
 * Keeps for each variable the state it had before its first set() call, and the destructor puts
 * those states back.
 */
#pragma once
// Environment variables set for a scope and restored after it.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QString>

class EnvironmentVariables {
public:
    EnvironmentVariables() = default;
    EnvironmentVariables(const EnvironmentVariables&) = delete;
    EnvironmentVariables& operator=(const EnvironmentVariables&) = delete;

    // A null value unsets the variable.
    void set(const char* name, const QString& value)
    {
        // Only the first call for a name saves: after "1" and then "2", the value from before "1"
        // returns. The flag tells an unset variable from an empty one.
        if (!m_saved.contains(name)) m_saved.insert(name, {qEnvironmentVariableIsSet(name), qgetenv(name)});
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentVariables()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().first)
                qputenv(it.key().constData(), it.value().second);
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, QPair<bool, QByteArray>> m_saved;
};
