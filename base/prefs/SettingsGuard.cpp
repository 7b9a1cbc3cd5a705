#include "prefs/SettingsGuard.h"

#include "fileio/PrivateFolder.h"
#include "fileio/RegularFile.h"
#include "log/Log.h"
#include "prefs/RunFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

// A lock file is a few short lines.
constexpr qint64 kMaxLockBytes = 4096;

// Takes the lock Qt takes whenever it writes the user's settings file. Qt
// waits for it without end, and a folder of that name, a lock kept fresh or
// one another host holds is never given up, so whether it is held elsewhere
// is settled here, once and within a bound. Only a small regular file is
// handed to QLockFile, which reads it to tell whether it is stale.
bool lockIsHeldElsewhere(QLockFile& lock, const QString& path, int waitMs = kLockWaitMs)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxLockBytes))
        return true;
    if (lock.tryLock(waitMs)) return false;
    // Without the folder, or where nothing may be created, Qt can neither
    // lock nor write: its writes fail at once.
    return lock.error() == QLockFile::LockFailedError;
}

// One of the user's files that the run reads and writes through its working
// copy.
struct WorkingFile {
    QString name;        // relative to the user's settings folder
    QString path;        // the user's file
    QByteArray written;  // the working copy as the user's file last took it
    bool exists = false;
};

// The user's settings as the run keeps them: Qt reads and writes only copies
// in a private folder of the run, whose lock nobody else takes, and what it
// changed reaches the user's files in writeSettings, under their lock. The
// run's folder (runfolders::RunFolder, also where other temporary files of
// the run go) holds the copies of the user's files ("user"), those of the
// system's when they are read through copies ("system"), and the scratch
// files of the writes ("scratch"), which no watch of the copies sees.
struct Working {
    std::unique_ptr<runfolders::RunFolder> folder;
    QList<WorkingFile> files;  // the files the run may write
    bool guarded = false;      // Qt reads the user's settings through the guard
    bool kept = false;         // whether the run's settings may be written at all
    bool busyLogged = false;   // a lock held elsewhere was logged since the last write
    // Without working copies, the user's settings are held in Qt's memory by
    // these, and never written.
    std::vector<std::unique_ptr<QSettings>> held;
    QMap<QString, int> lists;  // the keys merged item by item, with the most items each keeps

    QString path(const char* part) const { return folder->filePath(QLatin1String(part)); }
};

Working& working()
{
    static Working state;
    return state;
}

const QString& runStem()
{
    static const QString stem = QStringLiteral("tessaly-run");
    return stem;
}

// Where Qt reads nothing and can write nothing: its writes fail at once.
const QString& nowhere()
{
    static const QString path = QStringLiteral("/dev/null/tessaly");
    return path;
}

void pointQtAt(QSettings::Scope scope, const QString& path)
{
    QSettings::setPath(QSettings::NativeFormat, scope, path);
    QSettings::setPath(QSettings::IniFormat, scope, path);
}

// Writes the copies (names and texts) into the folder; false when one could
// not be made.
bool writeCopies(const QString& folder, const QList<QPair<QString, QByteArray>>& copies)
{
    for (const auto& [name, text] : copies) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!QDir().mkpath(QFileInfo(path).path()) || !writeWhole(path, text)) return false;
    }
    return true;
}

// Without working copies: the user's file, clean as it stands, is read once
// and its values are held in Qt's memory, where every QSettings of the run
// finds them and from where Qt never writes them (its path leads nowhere).
void holdInMemory(const QString& name, const QString& path)
{
    QString scope = name;
    scope.chop(int(qstrlen(".conf")));
    const qsizetype slash = scope.indexOf(QLatin1Char('/'));
    auto held = slash < 0 ? std::make_unique<QSettings>(QSettings::UserScope, scope)
                          : std::make_unique<QSettings>(QSettings::UserScope, scope.left(slash), scope.mid(slash + 1));
    const QSettings source(path, QSettings::IniFormat);
    for (const QString& key : source.allKeys()) held->setValue(key, source.value(key));
    working().held.push_back(std::move(held));
}

// Points Qt's reading of the system's settings at private copies of their
// files, given as names and texts. Without a copy, the system's settings are
// not read at all.
void readSystemThroughCopies(const QList<QPair<QString, QByteArray>>& copies)
{
    Working& run = working();
    const bool made = run.folder && writeCopies(run.path("system"), copies);
    if (!made) log(QStringLiteral("the system's settings could not be copied to be read; their defaults are used"));
    pointQtAt(QSettings::SystemScope, made ? run.path("system") : nowhere());
}

// The text of a file of the run's own (a working copy, a scratch file);
// empty when it is missing.
QByteArray readOwnFile(const QString& path, bool* exists = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists) *exists = opened;
    return opened ? file.read(kMaxSettingsBytes + 1) : QByteArray();
}

// The items of a list the run put in front of it since `before`: those new
// to it or moved up. An item is added by putting it first, taking it out
// further down and cutting the list to its length, so the run's own are the
// shortest head of `after` whose rest is `before` without them.
QStringList ownItems(const QStringList& before, const QStringList& after)
{
    for (qsizetype own = 0; own < after.size(); ++own) {
        QStringList rest = before;
        for (qsizetype i = 0; i < own; ++i) rest.removeAll(after.at(i));
        if (after.mid(own) == rest.mid(0, after.size() - own)) return after.mid(0, own);
    }
    return after;
}

QStringList listOf(const QVariant& value)
{
    QStringList items = value.toStringList();
    items.removeAll(QString());
    return items;
}

// What the run changed in a working copy: the keys whose values differ
// between `before` (the copy when the user's file last took it) and `after`,
// and the keys gone; for a list merged item by item, the items the run put in
// front. Qt reads the texts in a scratch folder of the run.
struct Changes {
    QList<QPair<QString, QVariant>> set;
    QList<QPair<QString, QStringList>> lists;
    QStringList removed;
    bool isEmpty() const { return set.isEmpty() && lists.isEmpty() && removed.isEmpty(); }
};

bool changesBetween(const QByteArray& before, const QByteArray& after, Changes& changes)
{
    QTemporaryDir scratch(working().path("scratch") + QStringLiteral("/changes-XXXXXX"));
    const QString beforePath = scratch.filePath(QStringLiteral("before.conf"));
    const QString afterPath = scratch.filePath(QStringLiteral("after.conf"));
    if (!scratch.isValid() || !writeWhole(beforePath, before) || !writeWhole(afterPath, after)) return false;
    const QSettings was(beforePath, QSettings::IniFormat);
    const QSettings is(afterPath, QSettings::IniFormat);
    const QMap<QString, int>& lists = working().lists;
    for (const QString& key : is.allKeys()) {
        const QVariant value = is.value(key);
        if (was.contains(key) && was.value(key) == value) continue;
        if (lists.contains(key)) {
            const QStringList own = ownItems(listOf(was.value(key)), listOf(value));
            if (!own.isEmpty()) changes.lists.append({key, own});
        } else {
            changes.set.append({key, value});
        }
    }
    for (const QString& key : was.allKeys())
        if (!is.contains(key)) changes.removed << key;
    return was.status() == QSettings::NoError && is.status() == QSettings::NoError;
}

// The user's file as it stands now with the run's changes put in: every key
// the run did not change stays as the file has it, written there meanwhile by
// another instance or not. A list merged item by item takes the run's own
// items first, then the file's, each once, up to its length.
bool applyChanges(const QByteArray& current, const Changes& changes, QByteArray& merged)
{
    QTemporaryDir scratch(working().path("scratch") + QStringLiteral("/merge-XXXXXX"));
    const QString path = scratch.filePath(QStringLiteral("merged.conf"));
    if (!scratch.isValid() || !writeWhole(path, current)) return false;
    {
        QSettings result(path, QSettings::IniFormat);
        for (const auto& [key, value] : changes.set) result.setValue(key, value);
        for (const auto& [key, own] : changes.lists) {
            QStringList items = own + listOf(result.value(key));
            items.removeDuplicates();
            result.setValue(key, items.mid(0, working().lists.value(key)));
        }
        for (const QString& key : changes.removed) result.remove(key);
        result.sync();
        if (result.status() != QSettings::NoError) return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    merged = file.read(kMaxSettingsBytes + 1);
    return merged.size() <= kMaxSettingsBytes;
}

bool isUnwritten(const WorkingFile& file)
{
    bool exists = false;
    const QByteArray now = readOwnFile(working().path("user") + QLatin1Char('/') + file.name, &exists);
    return exists != file.exists || now != file.written;
}

// Writes what the run changed in one working copy to the user's file, under
// its lock, taken within waitMs; false when it could not, lockBusy true when
// the lock was held elsewhere.
bool writeOne(WorkingFile& file, int waitMs, bool& lockBusy)
{
    Working& run = working();
    bool exists = false;
    const QByteArray now = readOwnFile(run.path("user") + QLatin1Char('/') + file.name, &exists);
    if (exists == file.exists && now == file.written) return true;
    if (!run.kept) return false;
    Changes changes;
    if (now.size() > kMaxSettingsBytes || !changesBetween(file.written, now, changes)) {
        log(QStringLiteral("the settings of this run for %1 could not be read; they are not written").arg(file.path));
        return false;
    }
    if (!changes.isEmpty()) {
        const QString lockPath = file.path + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(file.path).path());
        QLockFile lock(lockPath);
        if (lockIsHeldElsewhere(lock, lockPath, waitMs)) {
            // Said once while it lasts: the writes after a change try again.
            if (!run.busyLogged)
                log(QStringLiteral("%1 could not be taken; the settings are not written").arg(lockPath));
            run.busyLogged = true;
            lockBusy = true;
            return false;
        }
        if (!lock.isLocked()) {
            log(QStringLiteral("%1 could not be made; the settings are not written").arg(lockPath));
            return false;
        }
        const Checked current = checkFile(file.path);
        QByteArray merged;
        if (current.state == FileState::Refused || !applyChanges(current.text, changes, merged) ||
            !writeWhole(file.path, merged)) {
            log(QStringLiteral("%1 could not be written; the settings are not written").arg(file.path));
            return false;
        }
        run.busyLogged = false;
    }
    file.written = now;
    file.exists = exists;
    return true;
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
    Working& run = working();
    run.files.clear();
    run.held.clear();
    run.folder.reset();
    run.guarded = true;
    run.busyLogged = false;

    // The user's files, under their lock: rewritten without the refused
    // values, or moved aside. The run reads and writes them through working
    // copies; when the lock is held elsewhere or a file cannot be changed,
    // they stay as they are and none of the run's settings are written.
    const QString lockPath = user + QLatin1Char('/') + names.first() + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    const bool held = lockIsHeldElsewhere(lock, lockPath);
    if (held) log(QStringLiteral("%1 could not be taken; this run's settings are not written").arg(lockPath));
    bool kept = !held;
    QList<QPair<QString, QByteArray>> copies;
    QStringList readable;  // the user's files that are clean as they stand on the disk
    for (const QString& name : names) {
        const QString path = user + QLatin1Char('/') + name;
        const Checked checked = checkFile(path);
        if (!held && checked.state == FileState::Cleaned && !writeWhole(path, checked.text)) {
            log(QStringLiteral("%1 could not be rewritten; it is read through a cleaned copy, and this run's settings "
                               "are not written")
                    .arg(path));
            kept = false;
        } else if (!held && checked.state == FileState::Refused) {
            const QString aside = path + QStringLiteral(".refused");
            QFile::remove(aside);
            if (!QFile::rename(path, aside)) {
                log(QStringLiteral("%1 could not be moved aside; the settings are read without it, and this run's "
                                   "settings are not written")
                        .arg(path));
                kept = false;
            }
        } else if (checked.state == FileState::Clean || (!held && checked.state == FileState::Cleaned)) {
            readable << name;
        }
        if (checked.state == FileState::Clean || checked.state == FileState::Cleaned)
            copies.append({name, checked.text});
    }
    // Qt's file dialogs keep their state in a file of their own beside ours,
    // written the same way; it is read through a cleaned copy, not rewritten.
    const QString dialogs = QStringLiteral("QtProject.conf");
    const Checked dialogState = checkFile(user + QLatin1Char('/') + dialogs);
    if (dialogState.state == FileState::Clean || dialogState.state == FileState::Cleaned)
        copies.append({dialogs, dialogState.text});
    if (dialogState.state == FileState::Clean) readable << dialogs;

    // The run's folder, locked so that a later run can tell whether this one
    // still lives; the folders of runs that ended without removing theirs go.
    QStringList tried;
    const QString temporary = temporaryFolder(&tried);
    if (!temporary.isEmpty()) {
        const QStringList ended = runfolders::removeFoldersOfEndedRuns(temporary, runStem());
        if (!ended.isEmpty())
            log(QStringLiteral("the folders of %1 runs that ended without removing them were removed from %2")
                    .arg(ended.size())
                    .arg(temporary));
        run.folder = std::make_unique<runfolders::RunFolder>(temporary, runStem());
    }
    // The folders of the working copies are there from the start, for the
    // watch on them.
    bool made = run.folder && run.folder->isValid() && writeCopies(run.path("user"), copies) &&
                QDir().mkpath(run.path("scratch"));
    for (const QString& name : {names.first(), dialogs})
        made = made && QDir().mkpath(QFileInfo(run.path("user") + QLatin1Char('/') + name).path());
    lock.unlock();

    if (made) {
        pointQtAt(QSettings::UserScope, run.path("user"));
    } else {
        // The user's settings are read all the same, from their files as
        // they stand once cleaned in place, and this run's are not written.
        if (temporary.isEmpty())
            log(QStringLiteral("no temporary folder could be used (tried %1); the user's settings are read and not "
                               "written")
                    .arg(tried.join(QStringLiteral(", "))));
        else
            log(QStringLiteral("no working copy of the settings could be made in %1; the user's settings are read "
                               "and not written")
                    .arg(temporary));
        run.folder.reset();
        pointQtAt(QSettings::UserScope, nowhere());
        for (const QString& name : std::as_const(readable)) holdInMemory(name, user + QLatin1Char('/') + name);
        for (const auto& [name, text] : std::as_const(copies))
            if (!readable.contains(name))
                log(QStringLiteral("%1 holds values that are not stored settings and cannot be read without a copy; "
                                   "its defaults are used")
                        .arg(user + QLatin1Char('/') + name));
    }
    run.kept = made && kept;
    for (const QString& name : {names.first(), dialogs}) {
        WorkingFile file;
        file.name = name;
        file.path = user + QLatin1Char('/') + name;
        for (const auto& [copied, text] : copies) {
            if (copied != name) continue;
            file.written = text;
            file.exists = true;
        }
        run.files << file;
    }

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
    if (redirect) readSystemThroughCopies(systemCopies);
}

void mergeListItems(const QString& key, int maxItems)
{
    working().lists.insert(key, std::max(maxItems, 0));
}

bool writesSettings()
{
    const Working& run = working();
    return run.guarded && run.kept;
}

QStringList workingFolders()
{
    const Working& run = working();
    QStringList folders;
    if (!run.folder) return folders;
    for (const WorkingFile& file : run.files) {
        const QString folder = QFileInfo(run.path("user") + QLatin1Char('/') + file.name).path();
        if (!folders.contains(folder)) folders << folder;
    }
    return folders;
}

bool hasUnwrittenChanges()
{
    const Working& run = working();
    if (!run.folder) return false;
    return std::any_of(run.files.begin(), run.files.end(), isUnwritten);
}

bool writeSettings(int lockWaitMs, bool* lockBusy)
{
    Working& run = working();
    if (lockBusy) *lockBusy = false;
    if (!run.guarded) return true;  // not guarded: Qt writes the user's files itself
    if (!run.folder) return false;  // read without working copies: never written
    // What Qt holds of the run's changes goes into the working copies first.
    QSettings().sync();
    QSettings(QSettings::UserScope, QStringLiteral("QtProject")).sync();
    bool written = true;
    bool busy = false;
    for (WorkingFile& file : run.files) written = writeOne(file, lockWaitMs, busy) && written;
    if (lockBusy) *lockBusy = busy;
    return written;
}

void endSettings()
{
    Working& run = working();
    if (!run.guarded) return;
    // Anything that would still write its settings finds nowhere to put them,
    // and the run's folder goes.
    pointQtAt(QSettings::UserScope, nowhere());
    pointQtAt(QSettings::SystemScope, nowhere());
    run.files.clear();
    run.folder.reset();
    run.kept = false;
}

}  // namespace settingsguard
