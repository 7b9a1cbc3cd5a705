/*
 * Plays the server's side of an ftp conversation for tests, driven by Qt's signals. Each control
 * connection gets a Session holding its folder, its half-read line and its data connection;
 * incoming bytes are cut into lines, recorded, and answered one by one. A transfer takes two
 * steps: EPSV or PASV opens a listener on a port of its own, then RETR sends the file over the
 * socket that connects there. The files, the command list and the byte count are shared by the
 * connections and have no lock, while the list of control descriptors has one, as cutConnections()
 * may run on another thread.
 */
#include "LocalFtpServer.h"

#include "LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {
// What one control connection knows.
struct Session : QObject {
    QByteArray folder = "/";
    // Bytes received that do not yet end in a line break; they wait here for the rest of their
    // command.
    QByteArray line;
    // The listener of the latest EPSV or PASV.
    QPointer<QTcpServer> passive;
    // A child of the listener that accepted it, so it goes when that listener is deleted, and this
    // pointer then turns null.
    QPointer<QTcpSocket> data;
};
}  // namespace

LocalFtpServer::LocalFtpServer()
{
    // Port 0 lets the system pick a free one; url() reads it back.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
    });
}

LocalFtpServer::~LocalFtpServer()
{
    m_server.close();
}

void LocalFtpServer::cutConnections()
{
    // The descriptors are shut down directly because the QTcpSocket objects belong to the server's
    // thread. shutdown() leaves a descriptor open, so Qt notices the end and does its own closing
    // later.
    const std::lock_guard<std::mutex> lock(m_controlMutex);
    for (const qintptr descriptor : m_controlDescriptors) ::shutdown(int(descriptor), SHUT_RDWR);
}

void LocalFtpServer::addFile(const QByteArray& path, const QByteArray& bytes, bool tellsSize)
{
    m_files.insert(path, File{bytes, tellsSize, false, true});
}

void LocalFtpServer::addEndlessFile(const QByteArray& path)
{
    // With no size told, SIZE gets a 502 for this path; the empty bytes are not used by the
    // transfer.
    m_files.insert(path, File{{}, false, true, true});
}

void LocalFtpServer::addUnfinishedFile(const QByteArray& path, const QByteArray& bytes)
{
    // The client learns the size, gets every byte and sees the data connection close, but no 226
    // follows on the control connection.
    m_files.insert(path, File{bytes, true, false, false});
}

QUrl LocalFtpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("ftp://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LocalFtpServer::serve(QTcpSocket* control)
{
    {
        const std::lock_guard<std::mutex> lock(m_controlMutex);
        m_controlDescriptors.push_back(control->socketDescriptor());
    }
    auto* session = new Session;
    // The control socket owns the session, which owns the listener and through it the data socket,
    // so deleting the control socket ends everything belonging to the connection.
    session->setParent(control);
    QObject::connect(control, &QTcpSocket::disconnected, control, &QObject::deleteLater);
    control->write("220 ready\r\n");

    // Turns a client's name into a key of m_files: in folder "/pics", "a.png" becomes
    // "/pics/a.png"; in "/", it becomes "/a.png". A name that starts with a slash is taken as it
    // is.
    auto pathOf = [session](const QByteArray& name) {
        if (name.startsWith('/')) return name;
        return (session->folder.endsWith('/') ? session->folder : session->folder + '/') + name;
    };
    // Sends the file once the client has connected for the data.
    auto send = [this, control, session](const File& file) {
        QTcpSocket* data = session->data;
        if (!data) return;
        QObject::connect(data, &QTcpSocket::bytesWritten, control, [this](qint64 bytes) { m_bytesSent += bytes; });
        control->write("150 Opening BINARY mode data connection\r\n");
        // The 226 waits for the data socket to disconnect, which for a finite file comes after its
        // bytes are written. The client may have left the control connection by then, hence the
        // check of its state.
        if (file.saysDone)
            QObject::connect(data, &QTcpSocket::disconnected, control, [control] {
                if (control->state() == QAbstractSocket::ConnectedState) control->write("226 Transfer complete\r\n");
            });
        if (file.endless) return sendWithoutEnd(data, QByteArray(64 * 1024, '\0'));
        data->write(file.bytes);
        // Closes once the queued bytes have been written, so the file is not cut short.
        data->disconnectFromHost();
    };

    QObject::connect(control, &QTcpSocket::readyRead, control, [this, control, session, pathOf, send] {
        session->line += control->readAll();
        qsizetype end;
        // One read may bring part of a command or several at once: after "PWD\r\nSI", PWD is
        // answered and "SI" stays in the line.
        while ((end = session->line.indexOf("\r\n")) >= 0) {
            const QByteArray command = session->line.left(end);
            session->line.remove(0, end + 2);
            m_commands.append(command);
            const qsizetype space = command.indexOf(' ');
            const QByteArray verb = command.left(space < 0 ? command.size() : space).toUpper();
            const QByteArray argument = space < 0 ? QByteArray() : command.mid(space + 1);
            if (verb == "USER") {
                control->write("331 send the password\r\n");
            } else if (verb == "PASS") {
                control->write("230 logged in\r\n");
            } else if (verb == "PWD") {
                control->write("257 \"" + session->folder + "\"\r\n");
            } else if (verb == "CWD") {
                session->folder = pathOf(argument);
                control->write("250 folder changed\r\n");
            } else if (verb == "TYPE") {
                control->write("200 type set\r\n");
            } else if (verb == "EPSV" || verb == "PASV") {
                // Deleting the old listener also deletes its data socket, so the next RETR cannot
                // pick up the connection of an earlier transfer.
                delete session->passive.data();
                session->passive = new QTcpServer(session);
                session->passive->listen(QHostAddress::LocalHost, 0);
                QTcpServer* passive = session->passive;
                QObject::connect(passive, &QTcpServer::newConnection, session, [session, passive] {
                    if (QTcpSocket* data = passive->nextPendingConnection()) session->data = data;
                });
                // EPSV gives the port as one number, PASV as two bytes, high one first: 40000 is
                // sent as 156,64, since 156 * 256 + 64 = 40000.
                const quint16 port = passive->serverPort();
                if (verb == "EPSV")
                    control->write("229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)\r\n");
                else
                    control->write("227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + "," +
                                   QByteArray::number(port % 256) + ")\r\n");
            } else if (verb == "SIZE") {
                const auto file = m_files.constFind(pathOf(argument));
                if (file == m_files.cend() || !file->tellsSize)
                    control->write("502 no size here\r\n");
                else
                    control->write("213 " + QByteArray::number(file->bytes.size()) + "\r\n");
            } else if (verb == "RETR") {
                const auto file = m_files.constFind(pathOf(argument));
                if (file == m_files.cend()) {
                    control->write("550 no such file\r\n");
                } else if (session->data) {
                    send(*file);
                } else if (session->passive) {
                    // The client connects for the data a moment later.
                    const File wanted = *file;
                    // Queued, so that send() runs after the handler set up with the listener has
                    // stored the socket in session->data. The file is copied because the iterator
                    // may not outlive this command.
                    QObject::connect(
                        session->passive, &QTcpServer::newConnection, session, [send, wanted] { send(wanted); },
                        Qt::QueuedConnection);
                } else {
                    control->write("425 no data connection\r\n");
                }
            } else if (verb == "QUIT") {
                // Left unanswered, the QUIT also leaves the connection open, and the loop goes on
                // to the next command.
                if (!m_answerQuit) continue;
                control->write("221 bye\r\n");
                control->disconnectFromHost();
            } else {
                control->write("502 not here\r\n");
            }
        }
    });
}
