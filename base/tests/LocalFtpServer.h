#pragma once
// A small ftp server for tests, on 127.0.0.1 only: anonymous login, passive
// transfers (EPSV or PASV), SIZE and RETR of the files it is given. A file
// may keep its size to itself, one may be endless (zeros for ever), and one
// may be sent whole without the word that it is complete.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <mutex>
#include <vector>

class QTcpSocket;

class LocalFtpServer {
public:
    LocalFtpServer();
    ~LocalFtpServer();

    bool listening() const { return m_server.isListening(); }
    // A file by its path from the root ("/pics/a.png").
    void addFile(const QByteArray& path, const QByteArray& bytes, bool tellsSize = true);
    void addEndlessFile(const QByteArray& path);
    void addUnfinishedFile(const QByteArray& path, const QByteArray& bytes);
    QUrl url(const QString& path) const;
    // Whether a QUIT is answered (by default it is).
    void answerQuit(bool answer) { m_answerQuit = answer; }
    // Ends every control connection from the server's side at once. May be
    // called from any thread, also while the server's own thread is held:
    // it only shuts the sockets down.
    void cutConnections();
    // The commands received, in order.
    QList<QByteArray> commands() const { return m_commands; }
    // The bytes of files handed to the system for sending, all transfers
    // together: what a client that stops reading can have had, and at most
    // what the system buffers on its way, besides.
    qint64 bytesSent() const { return m_bytesSent; }

private:
    struct File {
        QByteArray bytes;
        bool tellsSize = true;
        bool endless = false;
        bool saysDone = true;
    };
    void serve(QTcpSocket* control);

    QTcpServer m_server;
    QHash<QByteArray, File> m_files;
    QList<QByteArray> m_commands;
    qint64 m_bytesSent = 0;
    bool m_answerQuit = true;
    std::mutex m_controlMutex;
    std::vector<qintptr> m_controlDescriptors;
};
