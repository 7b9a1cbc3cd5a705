#pragma once
// Translation files from the translations folder, checked before use. Qt's
// translator trusts a file's offsets and lengths and reads wherever they
// point while it translates: a damaged or crafted file can crash the program
// at any translated text. A file is read whole, checked (sections within the
// file, every message the hash table reaches well formed and inside the
// messages, the context table's chains inside it, no dependencies on other
// files), and only then handed to the translator, which reads the checked
// bytes in memory.

#include <QByteArray>
#include <QString>
#include <QTranslator>

// The largest translation file read.
constexpr qint64 kMaxTranslationBytes = 16 * 1024 * 1024;

// Whether the translator can look up any text in these bytes without reading
// outside them. why, when given, says what is wrong.
bool isSoundTranslation(const QByteArray& data, QString* why = nullptr);

class CheckedTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Finds the file for the base name in the folder the way Qt does (the
    // name with ".qm", the name, then the name cut at its last '_' or '.',
    // and so on), reads and checks it and loads it. false when none is found
    // or the one found is refused; refusal, when given, then names the
    // refused file and says why (it stays empty when none was found).
    bool loadChecked(const QString& baseName, const QString& folder, QString* refusal = nullptr);

private:
    QByteArray m_data;  // the checked file, which the translator reads in place
};
