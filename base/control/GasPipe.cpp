/*
 * Loads a small XML file in stages and publishes three values from it. create installs the
 * process's single reader, and readControlFile hands over to its read, which checks size, nesting,
 * XML syntax and picture names in that order and writes the shared values only when all of them
 * pass. Lookups by id go through an index built on first use from the current document. The static
 * getters read the shared values, not the reader, so replacing the reader does not reset them.
 */
#include "control/GasPipe.h"

#include "fileio/RegularFile.h"
#include "log/Log.h"
#include "prompt/Prompt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace {
// The deepest nesting of elements in the text, read in one pass; the reading
// stops at the first error (the document's parser reports it) or once the
// depth passes the limit.
int nestingDepth(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    int deepest = 0;
    // Past the limit the loop ends with deepest at kMaxDepth + 1, which is enough for the caller's
    // comparison.
    while (!reader.atEnd() && deepest <= GasPipe::kMaxDepth) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Siblings do not add up: for <a><b/><c/></a> depth runs 1, 2, 1, 2, 1, 0 and deepest
        // stays 2.
        if (token == QXmlStreamReader::StartElement) deepest = std::max(deepest, ++depth);
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    return deepest;
}

std::unique_ptr<GasPipe>& currentPipe()
{
    static std::unique_ptr<GasPipe> pipe;
    return pipe;
}

struct ControlValues {
    QString input;
    QString output;
    QString configuration;
};
ControlValues& values()
{
    static ControlValues v;
    return v;
}

// A picture name from the file, cleaned; empty (and false) when it is absolute
// or leaves the control file's folder.
bool relativeName(const QString& name, QString& cleaned)
{
    if (name.isEmpty()) {
        cleaned.clear();
        return true;
    }
    if (QDir::isAbsolutePath(name)) return false;
    cleaned = QDir::cleanPath(name);
    // Cleaning leaves ".." only at the front, so testing the start is enough: "a/../b.png" becomes
    // "b.png" and passes, "a/../../b.png" becomes "../b.png" and is refused. A name such as
    // "..b.png" passes, since no slash follows the dots.
    return !(cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")));
}

void log(const QString& text)
{
    logStream() << text;
    logEndLine();
}
}  // namespace

GasPipe::GasPipe(const QString& path) : m_path(path), m_document(QStringLiteral("GasPipe")) {}

GasPipe::~GasPipe() = default;

GasPipe* GasPipe::create(const QString& path)
{
    // The assignment deletes the previous reader, so pointers to it from an earlier create or
    // current must not be used afterwards.
    currentPipe() = std::make_unique<GasPipe>(path);
    return currentPipe().get();
}

GasPipe* GasPipe::current()
{
    return currentPipe().get();
}

bool GasPipe::readControlFile(QWidget* messageParent, const QString& messageTitle)
{
    GasPipe* pipe = current();
    return pipe && pipe->read(messageParent, messageTitle);
}

bool GasPipe::read(QWidget* messageParent, const QString& messageTitle)
{
    QFile file;
    if (!openRegularFile(file, m_path) || file.size() > kMaxFileBytes) {
        const QString text = QStringLiteral("Unable to open XML control file: ") + m_path;
        log(text);
        Prompt::ask(messageParent, QMessageBox::Warning, messageTitle, text);
        return false;
    }

    // The bound holds even if the file has grown since its size was checked.
    const QByteArray bytes = file.read(kMaxFileBytes);
    // Building the document takes time growing with the square of the
    // nesting depth; a host's file is a few levels deep.
    if (nestingDepth(bytes) > kMaxDepth) {
        log(QStringLiteral("XML control file %1 refused: elements nested deeper than %2 levels")
                .arg(m_path)
                .arg(kMaxDepth));
        return false;
    }
    QString error;
    int line = 0, column = 0;
    // Parsed into a local document, so that malformed text leaves the reader's document and index
    // as they were.
    QDomDocument document(QStringLiteral("GasPipe"));
    if (!document.setContent(bytes, &error, &line, &column)) {
        log(QStringLiteral("Malformed XML control file %1: %2 at line %3, column %4")
                .arg(m_path, error)
                .arg(line)
                .arg(column));
        return false;
    }
    m_document = document;
    // The indexed elements belong to the old document. The index must be emptied before the first
    // attribute call below, which rebuilds it.
    m_index.clear();
    m_indexed = false;

    const QString in = attribute(QStringLiteral("src"), QStringLiteral("imageIn"));
    const QString out = attribute(QStringLiteral("src"), QStringLiteral("imageOut"));
    QString cleanIn, cleanOut;
    // The reader already holds the new document here, so after a refusal element() and attribute()
    // answer from it, although the shared values are unchanged.
    if (!relativeName(in, cleanIn) || !relativeName(out, cleanOut)) {
        log(QStringLiteral("XML control file %1 refused: picture names must stay in its folder (\"%2\", \"%3\")")
                .arg(m_path, in, out));
        return false;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    values().input = folder + QLatin1Char('/') + cleanIn;
    values().output = folder + QLatin1Char('/') + cleanOut;
    // Without a "config" element this is the text of a null element, which is empty.
    values().configuration = element(QStringLiteral("config")).text();
    return true;
}

QDomElement GasPipe::element(const QString& id)
{
    if (!m_indexed) {
        // A flag rather than a test for an empty index: a document without ids would otherwise be
        // walked again at each lookup.
        m_indexed = true;
        indexElements(m_document.documentElement());
    }
    return m_index.value(id);
}

QString GasPipe::attribute(const QString& id, const QString& name)
{
    return element(id).attribute(name);
}

void GasPipe::indexElements(const QDomNode& node)
{
    // Iterative, so that a deeply nested file cannot exhaust the stack.
    QList<QDomNode> stack{node};
    while (!stack.isEmpty()) {
        const QDomNode n = stack.takeLast();
        if (n.isElement()) {
            const QString id = n.toElement().attribute(QStringLiteral("id"));
            if (!id.isEmpty()) m_index.insert(id, n.toElement());
        }
        QList<QDomNode> children;
        for (QDomNode child = n.firstChild(); !child.isNull(); child = child.nextSibling()) children << child;
        // Pushed in reverse because takeLast pops from the end: children b, c go on as c, b and
        // come off as b, c. This keeps document order, on which the rule for duplicate ids
        // depends.
        for (auto it = children.crbegin(); it != children.crend(); ++it) stack.append(*it);
    }
}

QString GasPipe::inputPath()
{
    return values().input;
}
QString GasPipe::outputPath()
{
    return values().output;
}
QString GasPipe::configuration()
{
    return values().configuration;
}
