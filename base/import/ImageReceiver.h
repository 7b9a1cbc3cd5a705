#pragma once
// Takes the data of one drop or paste, collects every picture it can get from
// it (image data, local files, pictures on the web) and delivers the largest.
// Local files and the bytes of image data are read on a decode thread
// (BackgroundJob), as every picture from outside is read
// (readImageBounded: upright, within the bounds), so that a drop naming many
// large files leaves the window responsive, and a reading given up is left
// behind, never waited for; the rest runs in the GUI thread.

#include "import/NamedImage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class BackgroundJob;
class NetworkImageGetter;
class QMimeData;
class QWidget;

class ImageReceiver : public QObject {
    Q_OBJECT
public:
    // Collects at once: image data, text read as addresses, then the URLs;
    // starts the fetches and the reading of local files. Message boxes are
    // parented to messageParent (the main window).
    explicit ImageReceiver(const QMimeData* data, QWidget* messageParent = nullptr);
    ~ImageReceiver() override;

    // The entry point of the drop handlers: makes a receiver whose best image
    // goes to a slot of target taking a NamedImage (given as
    // SLOT(receivedImageSlot(NamedImage))), or to the function, shows its
    // progress, and lets it delete itself once finished. The receiver is
    // returned for whoever wants to watch it; it may be gone after the next
    // turn of the event loop.
    static ImageReceiver* receive(const QMimeData* data, QObject* target, const char* slot,
                                  QWidget* messageParent = nullptr);
    static ImageReceiver* receive(const QMimeData* data, QObject* context,
                                  std::function<void(const NamedImage&)> deliver, QWidget* messageParent = nullptr);

    // Opens the progress dialog when fetches are running (or, once the
    // reading of local pictures has taken kReadingProgressDelayMs, for that
    // reading), then checks whether everything is done already.
    void showProgress();
    static constexpr int kReadingProgressDelayMs = 500;

    // An address to fetch over the network: it has a host, and the scheme
    // "http", "https" or "ftp".
    static bool isNetworkImageUrl(const QUrl& url);
    // An address a drop takes: a network one, or a local file.
    static bool takesAsAddress(const QUrl& url);

    // The most network fetches one drop may start, and the most local files
    // it may read. Once a drop names one more, the rest of it is not read.
    static constexpr int kMaxFetches = 32;
    static constexpr int kMaxLocalFiles = 32;
    // The most addresses (listed, or named in query values) read from one
    // drop, and the longest text read for addresses.
    static constexpr int kMaxAddresses = 4096;
    static constexpr qsizetype kMaxTextBytes = 256 * 1024;
    // Query values naming further addresses are followed this deep.
    static constexpr int kMaxQueryDepth = 4;

    QProgressDialog* progressDialog() const { return m_progress; }
    int fetchCount() const { return int(m_fetches.size()); }
    int localFileCount() const { return int(m_localFiles.size()); }

signals:
    void bestImage(const NamedImage& image);
    void finished();

private slots:
    void imageReceivedSlot(const NamedImage& image);
    void cancelSlot();
    void possiblyFinished();

private:
    void takeUrls(const QMimeData* data);
    // A dropped text: each of its lines an address.
    void takeText(const QString& text);
    // Everything is in: delivers the best picture (or shows the box), then
    // says finished().
    void end();
    // Fetches the address, reads it as a local file, or follows the
    // addresses its query names.
    void fetchUrl(const QUrl& url, int depth);
    // Counts one more address read; once there are too many, the rest of
    // the drop is refused and false comes back.
    bool countAddress();
    // Opens the progress dialog, with Cancel, unless it is open.
    void openProgress();
    // The dialog's value: fetches ended, or how far the reading is.
    int progressValue() const;
    // Stops reading the drop, saying once in the log why.
    void refuseTheRest(const QString& why);
    void abortFetches();
    // The application quits: every fetch and reading is given up, without a
    // box and without delivering, and the receiver is finished.
    void abandon();
    void readLocalFiles();
    void localFilesRead(const QUrl& winner);
    void stopReading();

    // The largest of the local files, as read; offered to the best image like a
    // fetched picture, except that with equal pixel counts it wins over a
    // fetched one: local files count as arriving first.
    void offerLocalPicture(const NamedImage& image);

    NamedImage m_bestImage;
    QList<QPointer<NetworkImageGetter>> m_fetches;
    QPointer<QProgressDialog> m_progress;  // a child of the message parent
    bool m_delivered = false;
    bool m_reported = false;         // "could not be opened" was shown
    bool m_finished = false;         // finished() was emitted
    bool m_ending = false;           // end() is on its way
    QSet<QString> m_untrustedHosts;  // whose certificates were refused
    QPointer<QWidget> m_messageParent;
    QSet<QUrl> m_seen;  // addresses handled already
    int m_addressesRead = 0;
    bool m_full = false;         // a limit was reached: the rest of the drop is not read
    bool m_abandoned = false;    // the application quits
    bool m_bestFetched = false;  // the best image came over the network

    QList<QUrl> m_localFiles;
    QByteArray m_imageBytes;                        // image data as it came, read with the files
    std::unique_ptr<BackgroundJob> m_localReading;  // given up as it goes
    bool m_reading = false;                         // waiting for the local files
    QTimer m_readingProgressDelay;                  // until the reading shows its progress
    QTimer m_readingProgressPoll;                   // while it does
};
