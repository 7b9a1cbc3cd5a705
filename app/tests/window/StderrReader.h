#pragma once
// The lines a started program writes on standard error, read as they come,
// so that a window test waits for what the program reports instead of for a
// fixed time.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

class StderrReader {
public:
    explicit StderrReader(QProcess& process) : m_process(process) {}
    // Waits for a line matching the pattern after what was already matched.
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs = 60000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            m_text += m_process.readAllStandardError();
            const QString text = QString::fromUtf8(m_text);
            QRegularExpressionMatch match = expression.match(text, m_from);
            if (match.hasMatch()) {
                m_from = match.capturedEnd();
                return match;
            }
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) return match;
            m_process.waitForReadyRead(200);
        }
    }
    QString all()
    {
        m_process.waitForReadyRead(100);
        m_text += m_process.readAllStandardError();
        return QString::fromUtf8(m_text);
    }

private:
    QProcess& m_process;
    QByteArray m_text;
    qsizetype m_from = 0;
};
