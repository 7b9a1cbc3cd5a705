#include "web/WebGet.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

// One transfer as the transfer thread runs it. The GUI thread fills in the
// request before handing it over and reads the result after the thread has
// handed it back; in between, only the thread touches it, except for
// cancelled.
struct WebGet::Job {
    // The request.
    QByteArray url;
    Limits limits;
    QByteArray caFile;
    std::atomic<bool> cancelled{false};
    WebGet* owner = nullptr;  // the GUI thread's: cleared when the owner goes

    // The hop under way (a redirection starts a new one).
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Clock::time_point started;
    Clock::time_point lastByte;
    int redirects = 0;
    bool http = false;    // an HTTP status line came in this hop
    bool inBody = false;  // the body has begun: later header lines are trailers
    bool encoded = false;
    int fields = 0;
    qint64 headBytes = 0;     // of this reply's head
    qint64 allHeadBytes = 0;  // of every head of this hop, interim replies and trailers included
    qint64 declared = -1;     // Content-Length
    QByteArray location;
    bool redirecting = false;

    Result result;
};

// Hands a finished job to its owner, on the GUI thread.
struct TransferEnd {
    static void deliver(WebGet::Job& job)
    {
        if (WebGet* owner = job.owner) owner->ended(job);
    }
};

namespace {

using Job = WebGet::Job;
using Outcome = WebGet::Outcome;

// What the heads of one hop may take together: a few interim replies and
// trailers beside the final head, not an endless stream of them.
constexpr qint64 kMaxHopHeadBytes = 4 * qint64(WebGet::kMaxHeadBytes);

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A whole decimal number; -2 when it has more digits than any length the
// program takes (it is too large), -1 when it is no number.
qint64 decimal(QByteArrayView text)
{
    if (text.isEmpty()) return -1;
    if (text.size() > 18)
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ? -2 : -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Stops the hop from a callback: the callback's return value then tells
// curl to end it.
size_t refuse(Job& job, Outcome outcome, const QString& why = QString())
{
    if (job.result.outcome == Outcome::Running) {
        job.result.outcome = outcome;
        job.result.why = why;
    }
    return 0;
}

// The end of a reply's head: an interim reply goes on, a redirection or
// another final status ends the hop before the body, and so does a declared
// length over the cap.
bool headEnded(Job& job)
{
    long status = 0;
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    job.result.status = int(status);
    if (isRedirect(status) && !job.location.isEmpty()) {
        job.redirecting = true;
        return false;
    }
    if (status > 299) {
        refuse(job, Outcome::Status, QStringLiteral("HTTP status %1").arg(status));
        return false;
    }
    if (job.declared > job.limits.maxBytes || job.declared == -2) {
        refuse(job, Outcome::TooLarge);
        return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    Job& job = *static_cast<Job*>(user);
    const size_t n = size * count;
    job.lastByte = Clock::now();
    job.allHeadBytes += qint64(n);
    if (job.allHeadBytes > kMaxHopHeadBytes)
        return refuse(job, Outcome::Failed, QStringLiteral("the reply's head is too large"));
    if (job.inBody) return n;  // a trailer: bounded above, not read

    QByteArrayView line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new reply (after an interim one, too): its head is read afresh.
        job.http = true;
        job.fields = 0;
        job.headBytes = qint64(n);
        job.declared = -1;
        job.encoded = false;
        job.result.contentType.clear();
        job.location.clear();
        const QList<QByteArray> words = line.toByteArray().simplified().split(' ');
        job.result.reason = words.mid(2).join(' ');
        return n;
    }
    if (!job.http) return n;  // the lines of an ftp server
    job.headBytes += qint64(n);
    if (job.headBytes > WebGet::kMaxHeadBytes)
        return refuse(job, Outcome::Failed, QStringLiteral("the reply's head is too large"));
    if (line.isEmpty()) return headEnded(job) ? n : 0;
    if (++job.fields > WebGet::kMaxHeaderFields)
        return refuse(job, Outcome::Failed, QStringLiteral("too many header fields"));

    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return n;  // curl has judged the line already
    const QByteArray name = line.first(colon).toByteArray().trimmed().toLower();
    const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
    if (name == "content-length") {
        // The same length may come more than once ("N, N", or a field
        // repeated); different ones make the body's end unknown.
        for (const QByteArray& item : value.split(',')) {
            const qint64 length = decimal(item.trimmed());
            if (length == -1 || (job.declared != -1 && length != job.declared))
                return refuse(job, Outcome::Failed, QStringLiteral("a malformed Content-Length"));
            job.declared = length;
        }
    } else if (name == "content-type") {
        if (job.result.contentType.isEmpty()) job.result.contentType = value;
    } else if (name == "content-encoding") {
        job.encoded = job.encoded || value.toLower() != "identity";
    } else if (name == "location") {
        job.location = value;
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    Job& job = *static_cast<Job*>(user);
    const size_t n = size * count;
    job.lastByte = Clock::now();
    job.inBody = true;
    if (job.cancelled.load()) return 0;
    const qint64 cap = job.limits.maxBytes;
    if (qint64(n) > cap - job.result.body.size()) return refuse(job, Outcome::TooLarge);
    if (job.result.body.capacity() == 0) {
        // Room for the whole body at once, so that the buffer never moves on
        // its way to the cap (a growing buffer is copied, and held twice
        // meanwhile). Pages not yet written take no memory.
        curl_off_t length = -1;
        curl_easy_getinfo(job.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const qint64 expected = (length >= 0 && !job.encoded) ? qint64(length) : cap;
        job.result.body.reserve(qsizetype(std::clamp<qint64>(expected, qint64(n), cap)));
    }
    job.result.body.append(data, qsizetype(n));
    return n;
}

Clock::time_point totalLimit(const Job& job)
{
    return job.started + std::chrono::milliseconds(std::max(0, job.limits.totalTimeoutMs));
}
Clock::time_point stallLimit(const Job& job)
{
    return job.lastByte + std::chrono::milliseconds(std::max(0, job.limits.timeoutMs));
}
Clock::time_point nextLimit(const Job& job)
{
    return std::min(totalLimit(job), stallLimit(job));
}

// Whether the job has run out of time: no byte for its stall limit, or its
// whole time gone. Sets its outcome when it has.
bool outOfTime(Job& job, Clock::time_point now)
{
    if (now >= totalLimit(job))
        refuse(job, Outcome::Expired, QStringLiteral("not done within %1 ms").arg(job.limits.totalTimeoutMs));
    else if (now >= stallLimit(job))
        refuse(job, Outcome::Stalled, QStringLiteral("no data for %1 ms").arg(job.limits.timeoutMs));
    else
        return false;
    return true;
}

// Called about once a second also while curl waits inside a transfer (for an
// ftp server's word that a file is complete, say), where the thread's own
// watch does not run: the transfer's limits hold there too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    Job& job = *static_cast<Job*>(user);
    return job.cancelled.load() || outOfTime(job, Clock::now()) ? 1 : 0;
}

bool untrusted(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE: return true;
    default: return false;
    }
}

QByteArray urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return QByteArray();
    QByteArray result(text);
    curl_free(text);
    return result;
}

// The thread that runs every transfer, in one curl multi handle.
class TransferThread {
public:
    TransferThread() : m_multi(curl_multi_init())
    {
        m_thread = std::thread([this] { run(); });
    }
    // Gives every transfer up and ends the thread; no transfer is waited
    // for, nor any server's answer to a goodbye.
    ~TransferThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        shutDownSockets();
        curl_multi_wakeup(m_multi);
        m_thread.join();
        curl_multi_cleanup(m_multi);
    }

    void submit(std::shared_ptr<Job> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_incoming.push_back(std::move(job));
        }
        wake();
    }
    void wake() { curl_multi_wakeup(m_multi); }

private:
    // Every socket of the transfers and of the connections curl keeps for
    // later ones goes through these, so that a quit can shut them all down
    // from the GUI thread: whatever curl waits for on one of them (an ftp
    // server's answer to QUIT, which curl awaits for up to two minutes) then
    // ends at once. A socket is closed under the same lock, so that its
    // number is never shut down once it may name another file.
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address)
    {
        auto* thread = static_cast<TransferThread*>(self);
        std::lock_guard<std::mutex> lock(thread->m_socketsMutex);
        if (thread->m_socketsShutDown) return CURL_SOCKET_BAD;
        const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0) return CURL_SOCKET_BAD;
        thread->m_sockets.insert(socket);
        return socket;
    }
    static int closeSocket(void* self, curl_socket_t socket)
    {
        auto* thread = static_cast<TransferThread*>(self);
        std::lock_guard<std::mutex> lock(thread->m_socketsMutex);
        thread->m_sockets.erase(socket);
        return ::close(socket);
    }
    void shutDownSockets()
    {
        std::lock_guard<std::mutex> lock(m_socketsMutex);
        m_socketsShutDown = true;
        for (const curl_socket_t socket : m_sockets) ::shutdown(socket, SHUT_RDWR);
    }

    void run()
    {
        for (;;) {
            std::vector<std::shared_ptr<Job>> fresh;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) break;
                fresh.swap(m_incoming);
            }
            for (const auto& job : fresh) {
                job->started = Clock::now();
                begin(job, job->url);
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
                if (message->msg == CURLMSG_DONE) hopDone(message->easy_handle, message->data.result);
            long wait = checkLimits();
            long curlWait = -1;
            curl_multi_timeout(m_multi, &curlWait);
            if (curlWait >= 0) wait = std::min(wait, curlWait);
            curl_multi_poll(m_multi, nullptr, 0, int(wait), nullptr);
        }
        // Given up: the owners are going too, and hear nothing more.
        for (auto& [easy, job] : m_running) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
            job->easy = nullptr;
        }
        m_running.clear();
    }

    // Starts one hop of the job: the address itself, or a redirection's.
    void begin(const std::shared_ptr<Job>& job, const QByteArray& url)
    {
        if (job->cancelled.load()) return end(job, Outcome::Aborted);
        CURL* easy = curl_easy_init();
        if (!easy) return end(job, Outcome::Failed, QStringLiteral("no transfer could be set up"));
        Job& j = *job;
        j.easy = easy;
        j.error[0] = '\0';
        j.lastByte = Clock::now();
        j.http = j.inBody = j.encoded = j.redirecting = false;
        j.fields = 0;
        j.headBytes = j.allHeadBytes = 0;
        j.declared = -1;
        j.location.clear();
        j.result.status = 0;
        j.result.reason.clear();
        j.result.contentType.clear();
        j.result.body = QByteArray();

        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
        // Redirections are followed here, hop by hop, each one checked.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A transfer given up while its name is looked up does not wait for the look-up.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 0L);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Every encoding curl unpacks; the cap counts the unpacked bytes.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(j.limits.maxBytes));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!j.caFile.isEmpty()) curl_easy_setopt(easy, CURLOPT_CAINFO, j.caFile.constData());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, j.error);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &j);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &j);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &j);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &TransferThread::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &TransferThread::closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
            curl_easy_cleanup(easy);
            j.easy = nullptr;
            return end(job, Outcome::Failed, QStringLiteral("no transfer could be set up"));
        }
        m_running.emplace(easy, job);
    }

    void release(Job& job)
    {
        if (!job.easy) return;
        m_running.erase(job.easy);
        curl_multi_remove_handle(m_multi, job.easy);
        curl_easy_cleanup(job.easy);
        job.easy = nullptr;
    }

    // Ends the job and hands it to its owner on the GUI thread.
    void end(std::shared_ptr<Job> job, Outcome outcome, const QString& why = QString())
    {
        release(*job);
        job->result.outcome = outcome;
        job->result.why = why;
        if (outcome != Outcome::Done) job->result.body = QByteArray();
        QMetaObject::invokeMethod(
            &m_mailbox, [job] { TransferEnd::deliver(*job); }, Qt::QueuedConnection);
    }

    void hopDone(CURL* easy, CURLcode result)
    {
        const auto found = m_running.find(easy);
        if (found == m_running.end()) return;
        const std::shared_ptr<Job> job = found->second;
        if (job->cancelled.load()) return end(job, Outcome::Aborted, QStringLiteral("aborted"));
        if (job->redirecting) return follow(job);
        if (job->result.outcome != Outcome::Running) return end(job, job->result.outcome, job->result.why);
        if (result == CURLE_OK) {
            if (!job->http) job->result.status = 0;  // an ftp server's last answer is no HTTP status
            return end(job, Outcome::Done);
        }
        const QString text = job->error[0] ? QString::fromUtf8(job->error)
                                           : QString::fromUtf8(curl_easy_strerror(result));
        if (result == CURLE_FILESIZE_EXCEEDED) return end(job, Outcome::TooLarge);
        // curl's word for a header line longer than it takes, too.
        if (result == CURLE_OUT_OF_MEMORY)
            return end(job, Outcome::Failed, text + QStringLiteral(" (or a line of the reply's head too long)"));
        if (untrusted(result)) return end(job, Outcome::Untrusted, text);
        end(job, Outcome::Failed, text);
    }

    // Follows a redirection: only to http or https, never from https to
    // http, and at most the job's number of times.
    void follow(const std::shared_ptr<Job>& job)
    {
        char* effective = nullptr;
        curl_easy_getinfo(job->easy, CURLINFO_EFFECTIVE_URL, &effective);
        const QByteArray from(effective ? effective : job->url.constData());
        const QByteArray location = job->location;
        release(*job);
        if (job->redirects >= job->limits.maxRedirects)
            return end(job, Outcome::Failed, QStringLiteral("too many redirections"));
        CURLU* url = curl_url();
        const bool parsed = url && curl_url_set(url, CURLUPART_URL, from.constData(), 0) == CURLUE_OK &&
                            curl_url_set(url, CURLUPART_URL, location.constData(),
                                         CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK;
        const QByteArray fromScheme = QByteArray(from).left(from.indexOf(':')).toLower();
        QByteArray scheme;
        QByteArray next;
        if (parsed) {
            curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
            scheme = urlPart(url, CURLUPART_SCHEME).toLower();
            next = urlPart(url, CURLUPART_URL);
        }
        curl_url_cleanup(url);
        if (!parsed || next.isEmpty())
            return end(job, Outcome::Failed, QStringLiteral("a redirection to a malformed address refused"));
        const bool http = scheme == "http";
        if ((!http && scheme != "https") || (http && fromScheme == "https"))
            return end(job, Outcome::Failed,
                       QStringLiteral("a redirection from %1 to %2 refused")
                           .arg(QString::fromLatin1(fromScheme), QString::fromLatin1(scheme)));
        ++job->redirects;
        begin(job, next);
    }

    // Gives up the jobs that were cancelled, that stalled or that ran out of
    // time; the milliseconds until the next of these limits.
    long checkLimits()
    {
        const Clock::time_point now = Clock::now();
        // Nothing to watch: the thread sleeps until it is woken.
        long wait = m_running.empty() ? 60000 : 1000;
        std::vector<std::shared_ptr<Job>> over;
        for (const auto& [easy, job] : m_running) {
            if (job->cancelled.load()) refuse(*job, Outcome::Aborted, QStringLiteral("aborted"));
            if (job->result.outcome != Outcome::Running || outOfTime(*job, now)) {
                over.push_back(job);
                continue;
            }
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(nextLimit(*job) - now);
            wait = std::min<long>(wait, long(until.count()) + 1);
        }
        for (const auto& job : over) end(job, job->result.outcome, job->result.why);
        return wait;
    }

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Job>> m_incoming;               // under the mutex
    bool m_stopping = false;                                    // under the mutex
    std::unordered_map<CURL*, std::shared_ptr<Job>> m_running;  // the thread's
    std::mutex m_socketsMutex;
    std::set<curl_socket_t> m_sockets;  // under the sockets' mutex
    bool m_socketsShutDown = false;     // under the sockets' mutex
    QObject m_mailbox;                  // in the GUI thread: results are handed over through it
    std::thread m_thread;
};

// The GUI thread's.
TransferThread* theThread = nullptr;
QPointer<QCoreApplication> quitWatched;

TransferThread& transferThread()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!theThread) {
        theThread = new TransferThread;
        // Ended when the application is about to quit, and in any case
        // before the application object goes.
        qAddPostRoutine(&WebGet::shutdown);
        QCoreApplication* app = QCoreApplication::instance();
        if (app && quitWatched != app) {
            quitWatched = app;
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &WebGet::shutdown);
        }
    }
    return *theThread;
}

// The certificates to trust in place of the system's store, when the
// environment names a file of them.
QByteArray caFileFromEnvironment()
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const QString file = qEnvironmentVariable(name);
        if (!file.isEmpty()) return QFile::encodeName(file);
    }
    return QByteArray();
}

}  // namespace

WebGet::WebGet(const QUrl& url, const Limits& limits, QObject* parent) : QObject(parent), m_url(url), m_limits(limits)
{
}

WebGet::~WebGet()
{
    if (!m_job) return;
    m_job->owner = nullptr;
    m_job->cancelled.store(true);
    if (theThread) theThread->wake();
}

void WebGet::start()
{
    if (m_job || m_result.outcome != Outcome::Running) return;
    m_job = std::make_shared<Job>();
    m_job->url = m_url.adjusted(QUrl::RemoveFragment).toEncoded();
    m_job->limits = m_limits;
    m_job->caFile = caFileFromEnvironment();
    m_job->owner = this;
    transferThread().submit(m_job);
}

void WebGet::abort()
{
    if (m_result.outcome != Outcome::Running) return;
    if (m_job) {
        m_job->owner = nullptr;
        m_job->cancelled.store(true);
        m_job.reset();
        if (theThread) theThread->wake();
    }
    m_result.outcome = Outcome::Aborted;
    m_result.why = QStringLiteral("aborted");
    emit finished();
}

QByteArray WebGet::takeBody()
{
    return std::exchange(m_result.body, QByteArray());
}

void WebGet::ended(Job& job)
{
    job.owner = nullptr;
    m_result = std::move(job.result);
    m_job.reset();
    emit finished();
}

void WebGet::shutdown()
{
    delete std::exchange(theThread, nullptr);
}
