#pragma once
// Runs the built tessaly program as a child process with its own state and
// settings folders, as a user's desktop would start it.

#include "testing/WaitUntil.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

struct ProgramResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString standardError;
};

class ProgramRun {
public:
    ProgramRun();
    // The child's environment: offscreen, folders under home().
    QProcessEnvironment& environment() { return m_environment; }
    // Each run must end within the hang guard.
    ProgramResult run(const QStringList& arguments = {}, const Awaited& awaited = Awaited());
    // Starts the program this many times at once, with the same environment
    // and arguments, and waits for every run.
    QList<ProgramResult> runTogether(int count, const QStringList& arguments = {}, const Awaited& awaited = Awaited());
    // Later runs go as a user without privileges, as most users run it: when
    // the tests run as root, as "nobody", with the home handed over to it.
    void runUnprivileged() { m_unprivileged = true; }

    QString home() const { return m_home.path(); }
    QString logFolder() const { return m_home.path() + "/state/Tessaly"; }
    QStringList files(const QString& folder, const QString& pattern) const;
    static QString readAll(const QString& path);

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    bool m_unprivileged = false;
};
