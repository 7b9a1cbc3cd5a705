#include "prefs/SettingsGuard.h"

#include "fileio/PrivateFolder.h"
#include "fileio/RegularFile.h"
#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <memory>
#include <sys/stat.h>

namespace settingsguard {

namespace {

// One logical line of a settings file, found the way Qt's reader finds it:
// leading white space and comment lines skipped, a quoted part and an escaped
// line end keep the line going, an unquoted ';' ends it.
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;  // the first '=' outside quotes, or -1
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool nextLine(QByteArrayView data, qsizetype& pos, Line& line)
{
    const qsizetype size = data.size();
    bool quoted = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && isSpace(data.at(line.start))) ++line.start;
    qsizetype i = line.start;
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
                // A comment: the next line starts after it and the white space.
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r') ++i;
                while (i < size && isSpace(data.at(i))) ++i;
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

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void chopTrailingSpaces(QString& text, qsizetype limit)
{
    qsizetype size = text.size();
    while (size > limit && (text.at(size - 1) == QLatin1Char(' ') || text.at(size - 1) == QLatin1Char('\t'))) --size;
    text.truncate(size);
}

// The strings a value stands for (one, or the items of a list), unescaped
// and decoded exactly as Qt's reader does it: the text between escapes and
// quotes goes through one UTF-8 decoder for the whole value, so a byte-order
// mark is dropped where that decoder first meets it (even when it is split
// over a comma), an unfinished sequence runs on into the next item, and
// escapes add their characters around it. Trailing blanks come off an
// unquoted item, except when the value ends in an escape.
QStringList valueStrings(QByteArrayView raw)
{
    static const char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                     {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QStringList strings;
    QString current;
    bool quoted = false;
    bool currentQuoted = false;
    bool chopAtEnd = true;
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    const qsizetype size = raw.size();

    auto skipBlanks = [&] {
        while (i < size && (raw.at(i) == ' ' || raw.at(i) == '\t')) ++i;
        chopLimit = current.size();
    };

    skipBlanks();
    while (i < size) {
        const char c = raw.at(i);
        if (c == '\\') {
            if (++i >= size) {
                chopAtEnd = false;
                break;
            }
            const char e = raw.at(i++);
            const auto known = std::find_if(std::begin(simple), std::end(simple),
                                            [e](const char* s) { return s[0] == e; });
            if (known != std::end(simple)) {
                current += QLatin1Char((*known)[1]);
                chopLimit = current.size();
                continue;
            }
            const bool hex = e == 'x';
            if (hex && i >= size) {
                chopAtEnd = false;
                break;
            }
            if ((hex && hexValue(raw.at(i)) != -1) || (e >= '0' && e <= '7')) {
                // A character code of any length, kept to 16 bits.
                const int base = hex ? 16 : 8;
                char16_t value = hex ? 0 : char16_t(e - '0');
                for (int digit; i < size && (digit = hexValue(raw.at(i))) != -1 && digit < base; ++i)
                    value = char16_t(value * base + digit);
                current += QChar(value);
                if (i >= size) {
                    chopAtEnd = false;
                    break;
                }
            } else if ((e == '\n' || e == '\r') && i < size) {
                const char next = raw.at(i);
                if ((next == '\n' || next == '\r') && next != e) ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = current.size();
        } else if (c == '"') {
            ++i;
            currentQuoted = true;
            quoted = !quoted;
            if (!quoted) skipBlanks();
        } else if (c == ',' && !quoted) {
            if (!currentQuoted) chopTrailingSpaces(current, chopLimit);
            strings << current;
            current.clear();
            currentQuoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype j = i + 1;
            while (j < size && raw.at(j) != '\\' && raw.at(j) != '"' && raw.at(j) != ',') ++j;
            current += decoder.decode(raw.sliced(i, j - i));
            i = j;
        }
    }
    if (chopAtEnd && !currentQuoted) chopTrailingSpaces(current, chopLimit);
    strings << current;
    return strings;
}

// A colour as Qt writes it: the variant type 67 and eleven bytes.
bool isStoredColour(const QString& text)
{
    const QString payload = text.mid(9);  // after "@Variant(", with the closing parenthesis
    if (payload.size() != 16) return false;
    for (const QChar c : payload)
        if (c.unicode() > 0xff) return false;
    return payload.at(0).unicode() == 0 && payload.at(1).unicode() == 0 && payload.at(2).unicode() == 0 &&
           payload.at(3).unicode() == 0x43;
}

// Whether Qt would decode the string into something the program never
// stores: anything serialised but a colour, and any marker of its own.
bool isRefusedString(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')) || text.startsWith(QLatin1String("@@")) || !text.endsWith(QLatin1Char(')')))
        return false;  // Qt keeps it as text
    for (const char* plain : {"@ByteArray(", "@String(", "@Rect(", "@Size(", "@Point(", "@Invalid()"})
        if (text.startsWith(QLatin1String(plain))) return false;
    if (text.startsWith(QLatin1String("@Variant("))) return !isStoredColour(text);
    return true;
}

void log(const QString& text)
{
    logStream() << "Settings: " << text;
    logEndLine();
}

enum class FileState { Missing, Clean, Cleaned, Refused };

struct Checked {
    FileState state = FileState::Missing;
    QByteArray text;  // what Qt may read: the file's text, cleaned for Cleaned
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
        checked.text = text;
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

// How long start-up waits for the lock on the user's settings file: another
// instance holds it only while it writes the file.
constexpr int kLockWaitMs = 2000;
// A lock file is a few short lines.
constexpr qint64 kMaxLockBytes = 4096;

// Takes the lock Qt takes whenever it writes the user's settings file. Qt
// waits for it without end, and a folder of that name, a lock kept fresh or
// one another host holds is never given up, so whether it is held elsewhere
// is settled here, once and within a bound. Only a small regular file is
// handed to QLockFile, which reads it to tell whether it is stale.
bool lockIsHeldElsewhere(QLockFile& lock, const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxLockBytes))
        return true;
    if (lock.tryLock(kLockWaitMs)) return false;
    // Without the folder, or where nothing may be created, Qt can neither
    // lock nor write: its writes fail at once.
    return lock.error() == QLockFile::LockFailedError;
}

// Points Qt's reading of one scope at private copies of its files, given as
// names and texts. Writes then go to the copies and are not kept. Where no
// copy can be made, the scope reads nothing and nothing can be written.
void readThroughCopies(QSettings::Scope scope, const QList<QPair<QString, QByteArray>>& copies)
{
    static std::unique_ptr<QTemporaryDir> folders[2];
    std::unique_ptr<QTemporaryDir>& folder = folders[scope == QSettings::SystemScope ? 1 : 0];
    const QString temporary = temporaryFolder();
    folder = std::make_unique<QTemporaryDir>(temporary + QStringLiteral("/tessaly-settings-XXXXXX"));
    bool made = !temporary.isEmpty() && folder->isValid();
    for (const auto& [name, text] : copies) {
        if (!made) break;
        const QString path = folder->filePath(name);
        made = QDir().mkpath(QFileInfo(path).path()) && writeWhole(path, text);
    }
    if (!made) {
        log(QStringLiteral("no cleaned copy could be made in %1; the defaults are used").arg(temporary));
        QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null/tessaly"));
        return;
    }
    QSettings::setPath(QSettings::NativeFormat, scope, folder->path());
}

}  // namespace

Cleaned cleanSettingsText(const QByteArray& text)
{
    Cleaned cleaned;
    QString section;
    qsizetype pos = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    qsizetype copied = 0;
    Line line;
    while (nextLine(text, pos, line)) {
        if (text.at(line.start) == '[') {
            const qsizetype close = text.indexOf(']', line.start);
            const qsizetype end = close == -1 || close >= line.start + line.length ? line.start + line.length : close;
            section = QString::fromUtf8(text.mid(line.start + 1, end - line.start - 1)).trimmed();
            continue;
        }
        if (line.equals == -1) continue;
        const QByteArrayView value = QByteArrayView(text).sliced(line.equals + 1,
                                                                 line.start + line.length - line.equals - 1);
        const QStringList strings = valueStrings(value);
        if (std::none_of(strings.begin(), strings.end(), isRefusedString)) continue;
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

    // The user's files, under the lock Qt writes them with: rewritten
    // without the refused values, or moved aside. When the lock is held
    // elsewhere or a file cannot be changed, they stay as they are and the
    // run reads them through cleaned copies, keeping none of its settings.
    const QString lockPath = user + QLatin1Char('/') + names.first() + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const bool held = lockIsHeldElsewhere(lock, lockPath);
    if (held) log(QStringLiteral("%1 could not be taken; this run's settings are not written").arg(lockPath));
    bool throughCopies = held;
    QList<QPair<QString, QByteArray>> copies;
    for (const QString& name : names) {
        const QString path = user + QLatin1Char('/') + name;
        const Checked checked = checkFile(path);
        if (!held && checked.state == FileState::Cleaned && !writeWhole(path, checked.text)) {
            log(QStringLiteral("%1 could not be rewritten; it is read through a cleaned copy, and this run's settings "
                               "are not written")
                    .arg(path));
            throughCopies = true;
        } else if (!held && checked.state == FileState::Refused) {
            const QString aside = path + QStringLiteral(".refused");
            QFile::remove(aside);
            if (!QFile::rename(path, aside)) {
                log(QStringLiteral("%1 could not be moved aside; the settings are read without it, and this run's "
                                   "settings are not written")
                        .arg(path));
                throughCopies = true;
            }
        }
        if (checked.state == FileState::Clean || checked.state == FileState::Cleaned)
            copies.append({name, checked.text});
    }
    if (throughCopies) readThroughCopies(QSettings::UserScope, copies);

    // The system's files (the first system folder is the one Qt reads): when
    // one of them holds a refused value, both are read from cleaned copies.
    QStringList system = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    system.removeAll(user);
    if (system.isEmpty()) return;
    QList<QPair<QString, QByteArray>> systemCopies;
    bool redirect = false;
    for (const QString& name : names) {
        const Checked checked = checkFile(system.first() + QLatin1Char('/') + name);
        if (checked.state == FileState::Cleaned || checked.state == FileState::Refused) redirect = true;
        if (checked.state == FileState::Clean || checked.state == FileState::Cleaned)
            systemCopies.append({name, checked.text});
    }
    if (redirect) readThroughCopies(QSettings::SystemScope, systemCopies);
}

}  // namespace settingsguard
