#pragma once
// The program's own reader of JPEG headers and their EXIF block: enough of the
// file to learn how the camera was held. Everything it reads comes from the
// file, so every offset and count is checked against the bytes that are really
// there; a damaged file makes it fail, never read past a buffer.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

struct JpegSection {
    int marker = 0;
    QByteArray data;  // the section as stored, its two length bytes first
};

struct JpegInfo {
    QList<JpegSection> sections;  // the sections kept, in file order
    int width = 0;
    int height = 0;
    int components = 0;
    QByteArray comment;  // the first comment section's text
    QByteArray cameraMake;
    QByteArray cameraModel;
    QList<QByteArray> dateTimes;  // date fields of the EXIF block, at most ten
    // EXIF orientation 1..8 of the first EXIF block, 0 when unknown: only the
    // main picture's directory (IFD0) gives it, and a tag without a value is none.
    int orientation = 0;
    int orientationTags = 0;  // orientation tags with a value met in the current EXIF block's IFD0
    // The warnings and errors of the last read, in order, without their
    // "Nonfatal Error : " or "Error : " prefix.
    QStringList diagnostics;

    void clear();
};

// Reads the JPEG sections and EXIF tags of a file into the record (which is
// cleared first). False when the file cannot be opened or is no readable JPEG;
// the record is then cleared (orientation 0) apart from its diagnostics.
bool loadJpegInfo(const QString& fileName, JpegInfo& info);

// The same from an open device; without keepSections the sections are read
// and let go of (the values are kept).
bool readJpegInfo(QIODevice& device, JpegInfo& info, bool keepSections = true);

// Reads one APP1 section's data (its two length bytes first, then "Exif\0\0"
// and the TIFF header) into the record's EXIF values. Of a file, only the
// first APP1 section that holds "Exif\0\0" is read.
void readExifBlock(const uchar* section, qsizetype size, JpegInfo& info);

// Reads the TIFF part of an EXIF block (from its byte order mark on, as a
// PNG's eXIf chunk or a WebP's EXIF chunk holds it) into the record's EXIF
// values.
void readExifTiff(const uchar* tiff, qsizetype size, JpegInfo& info);

// Whether a marker's code begins a frame header (a start of frame: C0 to CF,
// but for the tables DHT and DAC and the reserved JPG).
bool isJpegFrameHeader(int marker);

// Whether the reader's warnings and errors are also printed on the standard
// error stream (on by default; tests that feed it thousands of damaged files
// switch it off).
void setJpegDiagnosticsEcho(bool echo);

// The most section bytes kept before the image data: far above what any camera
// writes, a bound on what a damaged or hostile file can make the reader hold.
constexpr qsizetype kJpegMaxHeaderBytes = 64 * 1024 * 1024;
