#include "prefs/SettingsGuard.h"

#include "fileio/PrivateFolder.h"
#include "fileio/RegularFile.h"
#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <sys/stat.h>

namespace settingsguard {

namespace {

// One logical line of a settings file, found the way Qt's reader finds it:
// leading white space and comment lines skipped, a quoted part and an escaped
// line end keep the line going, an unquoted ';' ends it.
struct Line {
    int start = 0;
    int length = 0;
    int equals = -1;  // the first '=' outside quotes, or -1
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool nextLine(const QByteArray& data, int& pos, Line& line)
{
    const int size = int(data.size());
    bool quoted = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isSpace(data.at(line.start))) ++line.start;
    int i = line.start;
    while (i < size) {
        const char c = data.at(i++);
        if (c == '=') {
            if (!quoted && line.equals == -1) line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
                }
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (i == line.start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r') ++i;
                line.start = i;
            } else if (!quoted) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The strings a value stands for, unescaped the way Qt's reader does: one
// string, or the items of a comma-separated list. Characters are kept as
// bytes (Latin-1): what matters here is the ASCII around a value's marker.
QStringList unescapedItems(const QByteArray& data, int from, int to)
{
    QStringList items;
    QString current;
    bool quoted = false;
    bool currentQuoted = false;
    int chopLimit = 0;
    int i = from;

    auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t')) ++i;
        chopLimit = int(current.size());
    };
    auto chopTrailingSpaces = [&] {
        while (current.size() > chopLimit &&
               (current.endsWith(QLatin1Char(' ')) || current.endsWith(QLatin1Char('\t'))))
            current.chop(1);
    };

    skipSpaces();
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            ++i;
            if (i >= to) break;
            const char e = data.at(i++);
            static const char simple[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                             {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool done = false;
            // An escaped character is never taken off as trailing space.
            for (const auto& s : simple) {
                if (e == s[0]) {
                    current += QLatin1Char(s[1]);
                    done = true;
                    break;
                }
            }
            if (!done && e == 'x' && i < to && isHexDigit(data.at(i))) {
                uint value = 0;
                while (i < to && isHexDigit(data.at(i))) value = (value << 4) + uint(hexValue(data.at(i++)));
                current += QChar(char16_t(value & 0xffff));
                done = true;
            }
            if (!done && e >= '0' && e <= '7') {
                uint value = uint(e - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    value = (value << 3) + uint(data.at(i++) - '0');
                current += QChar(char16_t(value & 0xffff));
                done = true;
            }
            if (done) {
                chopLimit = int(current.size());
                continue;
            }
            if ((e == '\n' || e == '\r') && i < to) {
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != e) ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = int(current.size());
        } else if (c == '"') {
            ++i;
            currentQuoted = true;
            quoted = !quoted;
            if (!quoted) skipSpaces();
        } else if (c == ',' && !quoted) {
            if (!currentQuoted) chopTrailingSpaces();
            items << current;
            current.clear();
            currentQuoted = false;
            ++i;
            skipSpaces();
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',') ++j;
            current += QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    if (!currentQuoted) chopTrailingSpaces();
    items << current;
    return items;
}

// A colour as Qt writes it: the variant type 67 and eleven bytes.
bool isStoredColour(const QString& item)
{
    const QString payload = item.mid(9);  // after "@Variant(", with the closing parenthesis
    if (payload.size() != 16) return false;
    for (const QChar c : payload)
        if (c.unicode() > 0xff) return false;
    return payload.at(0).unicode() == 0 && payload.at(1).unicode() == 0 && payload.at(2).unicode() == 0 &&
           payload.at(3).unicode() == 0x43;
}

// Whether Qt would decode the item into something the program never stores.
bool isRefusedItem(const QString& item)
{
    if (!item.startsWith(QLatin1Char('@')) || item.startsWith(QLatin1String("@@")) || !item.endsWith(QLatin1Char(')')))
        return false;  // a plain string
    for (const char* plain : {"@ByteArray(", "@Rect(", "@Size(", "@Point(", "@Invalid()"})
        if (item.startsWith(QLatin1String(plain))) return false;
    if (item.startsWith(QLatin1String("@Variant("))) return !isStoredColour(item);
    return true;
}

bool isRefusedValue(const QByteArray& data, int from, int to)
{
    bool colour = false;
    for (const QString& item : unescapedItems(data, from, to)) {
        if (isRefusedItem(item)) return true;
        colour = colour || item.startsWith(QLatin1String("@Variant("));
    }
    // A colour's bytes are always written escaped: raw bytes beyond ASCII in
    // a serialised value are someone else's.
    if (colour)
        for (int k = from; k < to; ++k)
            if (uchar(data.at(k)) >= 0x80) return true;
    return false;
}

void log(const QString& text)
{
    logStream() << "Settings: " << text;
    logEndLine();
}

enum class FileState { Missing, Clean, Cleaned, Refused };

struct Checked {
    FileState state = FileState::Missing;
    QByteArray text;  // the cleaned text, for Cleaned
};

// Reads and cleans one settings file; logs what it refuses.
Checked checkFile(const QString& path)
{
    Checked checked;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return checked;
    if (S_ISDIR(st.st_mode)) return checked;  // Qt reads nothing from a folder
    QFile file;
    QString why;
    if (!S_ISREG(st.st_mode) || !openRegularFile(file, path, &why)) {
        log(QStringLiteral("%1 refused: not a regular file").arg(path));
        checked.state = FileState::Refused;
        return checked;
    }
    if (file.size() > kMaxSettingsBytes) {
        log(QStringLiteral("%1 refused: %2 bytes").arg(path).arg(file.size()));
        checked.state = FileState::Refused;
        return checked;
    }
    const QByteArray text = file.read(kMaxSettingsBytes + 1);
    if (text.size() > kMaxSettingsBytes) {
        log(QStringLiteral("%1 refused: more than %2 bytes").arg(path).arg(kMaxSettingsBytes));
        checked.state = FileState::Refused;
        return checked;
    }
    const Cleaned cleaned = cleanSettingsText(text);
    if (cleaned.refused.isEmpty()) {
        checked.state = FileState::Clean;
        return checked;
    }
    for (const QString& key : cleaned.refused)
        log(QStringLiteral("the value of \"%1\" in %2 is not a stored setting; the default is used").arg(key, path));
    checked.state = FileState::Cleaned;
    checked.text = cleaned.text;
    return checked;
}

bool writeWhole(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

}  // namespace

Cleaned cleanSettingsText(const QByteArray& text)
{
    Cleaned cleaned;
    QString section;
    int pos = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    int copied = 0;
    Line line;
    while (nextLine(text, pos, line)) {
        if (text.at(line.start) == '[') {
            const int close = int(text.indexOf(']', line.start));
            const int end = close == -1 || close >= line.start + line.length ? line.start + line.length : close;
            section = QString::fromUtf8(text.mid(line.start + 1, end - line.start - 1)).trimmed();
            continue;
        }
        if (line.equals == -1) continue;
        if (!isRefusedValue(text, line.equals + 1, line.start + line.length)) continue;
        const QString key = QString::fromUtf8(text.mid(line.start, line.equals - line.start)).trimmed();
        cleaned.refused << (section.isEmpty() || section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
                                ? key
                                : section + QLatin1Char('/') + key);
        cleaned.text += text.mid(copied, line.start - copied);
        copied = line.start + line.length;
    }
    cleaned.text += text.mid(copied);
    return cleaned;
}

void guardSettingsFiles(const QString& organisation, const QString& application)
{
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QStringList names = {organisation + QLatin1Char('/') + application + QStringLiteral(".conf"),
                               organisation + QStringLiteral(".conf")};

    // The user's files: rewritten without the refused values, or moved aside.
    for (const QString& name : names) {
        const QString path = user + QLatin1Char('/') + name;
        const Checked checked = checkFile(path);
        if (checked.state == FileState::Cleaned && writeWhole(path, checked.text)) continue;
        if (checked.state == FileState::Cleaned || checked.state == FileState::Refused) {
            const QString aside = path + QStringLiteral(".refused");
            QFile::remove(aside);
            if (!QFile::rename(path, aside)) log(QStringLiteral("%1 could not be moved aside").arg(path));
        }
    }

    // The system's files (the first system folder is the one Qt reads): when
    // one of them holds a refused value, both are read from cleaned copies.
    QStringList system = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    system.removeAll(user);
    if (system.isEmpty()) return;
    QList<QPair<QString, QByteArray>> copies;
    bool redirect = false;
    for (const QString& name : names) {
        const QString path = system.first() + QLatin1Char('/') + name;
        Checked checked = checkFile(path);
        if (checked.state == FileState::Clean) {
            QFile file;
            if (openRegularFile(file, path)) checked.text = file.read(kMaxSettingsBytes);
        }
        if (checked.state == FileState::Cleaned || checked.state == FileState::Refused) redirect = true;
        copies.append({name, checked.text});
    }
    if (!redirect) return;
    const QString temporary = temporaryFolder();
    if (temporary.isEmpty()) return;
    static std::unique_ptr<QTemporaryDir> cleanedSystem;
    cleanedSystem = std::make_unique<QTemporaryDir>(temporary + QStringLiteral("/tessaly-settings-XXXXXX"));
    if (!cleanedSystem->isValid()) return;
    for (const auto& [name, text] : copies) {
        const QString path = cleanedSystem->filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        writeWhole(path, text);
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, cleanedSystem->path());
}

}  // namespace settingsguard
