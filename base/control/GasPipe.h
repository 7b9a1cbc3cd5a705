#pragma once
// Reads the XML control file ("zrkc") a host program hands over: the element
// with the id "src" names the input and output pictures (relative to the
// file's folder), the element with the id "config" holds the configuration.
// The values read are kept process-wide. GUI thread only.

#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QObject>
#include <QString>

class QWidget;

class GasPipe : public QObject {
public:
    explicit GasPipe(const QString& path);
    ~GasPipe() override;

    // Makes a reader for the file the current one (replacing the previous).
    static GasPipe* create(const QString& path);
    static GasPipe* current();

    // Reads the current reader's file; false when there is none or the file
    // was refused. A file that cannot be opened is logged and reported in a
    // box on messageParent titled messageTitle; a malformed file or a picture
    // name that leaves the file's folder is logged, and the values read before
    // stay as they were.
    static bool readControlFile(QWidget* messageParent = nullptr, const QString& messageTitle = QString());
    bool read(QWidget* messageParent = nullptr, const QString& messageTitle = QString());

    QString path() const { return m_path; }
    // The element with the id, or a null element.
    QDomElement element(const QString& id);
    // The named attribute of the element with the id; empty when missing.
    QString attribute(const QString& id, const QString& name);
    // Adds the node and its descendants that carry a non-empty "id" to the
    // index, in document order; a later element with the same id wins.
    void indexElements(const QDomNode& node);

    // The values of the last control file read, empty at start.
    static QString inputPath();
    static QString outputPath();
    static QString configuration();

    // The largest control file read; a host writes a few lines.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    // The deepest nesting of elements read; a host's file has three levels.
    static constexpr int kMaxDepth = 64;

private:
    QString m_path;
    QDomDocument m_document;
    QMap<QString, QDomElement> m_index;
    bool m_indexed = false;
};
