#pragma once
// Bounds on the work a picture's decoder does, beyond its pixels: a small file
// can make a decoder run for minutes (a JPEG with thousands of empty
// progressive scans, each a pass over every block; a PNG with a thousand
// compressed text chunks, each inflated), so the stream's structure is walked
// before the decoder sees it. And the device a decoder reads through, which
// reports how far it has read and ends the data once the decode is no longer
// wanted, so that a decoder stops soon after it is given up.

#include "jobs/JobControl.h"

#include <QIODevice>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>

// The most pixels a picture may have: every camera's full picture fits, a
// small file claiming a huge picture is refused before it is decoded.
constexpr qint64 kMaxPicturePixels = qint64(160) * 1000 * 1000;
// The most memory one decode may hold: the picture it makes and what its
// decoder keeps besides it (libjpeg's coefficients of a progressive picture
// and the segments it keeps, the pictures an MNG animation holds, a turned
// copy of a picture turned upright after its decode) together. A largest
// picture of 16-bit channels (8 bytes a pixel) takes all of it; one of 4
// bytes a pixel leaves as much again to its decoder. A picture read reduced
// (a JPEG decoded at 1/2, 1/4 or 1/8 of its size) counts at the size it is
// read. A picture that would need more is refused before it is decoded.
constexpr qint64 kMaxDecodingBytes = kMaxPicturePixels * 8;

// What one decode holds by the count of that bound: what its decoder keeps
// besides the picture, and the picture's pixels of bytesPerPixel each, twice
// where a copy of them is turned upright after the decode. Saturates far
// above any bound.
qint64 decodingBytes(qint64 decoderBytes, QSize picture, int bytesPerPixel, bool turnedCopy = false);

// Why a decode that would hold more than kMaxDecodingBytes is refused: what
// its decoder would keep besides the pixels, and what it would hold with them.
QString decodingTooLarge(qint64 decoderBytes, qint64 allBytes);

// The most scans a JPEG may have: real encoders write up to about a dozen
// (one per component for a baseline picture, ten for libjpeg's progressive
// script), each scan costs a pass over every block of the picture.
constexpr int kMaxJpegScans = 100;
// The most chunks of a PNG other than its image data, and the most of them
// that carry text or other metadata (tEXt, zTXt, iTXt, sPLT) and their bytes
// before these are left out of what the decoder reads.
constexpr int kMaxPngChunks = 4096;
constexpr int kMaxPngTextChunks = 32;
constexpr qint64 kMaxPngTextBytes = qint64(1) << 20;
// The most bytes of a JPEG's segments other than its scans (comments, EXIF,
// ICC profiles, tables), which a decoder keeps in memory: far more than any
// camera writes.
constexpr qint64 kJpegMaxMarkerBytes = qint64(64) << 20;

// The most bytes of an EXIF block read for its orientation: as many as a
// JPEG's EXIF segment may hold.
constexpr qint64 kMaxExifBlockBytes = 64 * 1024;

// The most segments of a JPEG of the kinds its decoders keep (comments, EXIF
// and colour profiles): libjpeg adds each to the end of a list it walks from
// its start, so that a few megabytes of empty comments would keep it busy
// for hours. Real pictures have a handful, a colour profile at most 255.
constexpr int kMaxJpegKeptSegments = 4096;

// A part of a stream: its first byte's offset and its length.
struct StreamPart {
    qint64 offset = 0;
    qint64 length = 0;
};

// The walk of a stream before decoding. A refused stream has its reason in
// why; otherwise parts are what the decoder is to read, in order (empty: the
// whole stream from where it was). largest, when valid, is the largest
// picture the stream's structure lets its decoder make, whatever its header
// says the picture's size is; decoderBytes what its decoder keeps besides
// that picture, as far as the structure tells (a progressive JPEG's
// coefficients and the segments libjpeg keeps, the pictures inside an MNG).
// exif, when not empty, is the EXIF block of a PNG (its eXIf chunk) or a
// WebP (its EXIF chunk), whose decoders do not read its orientation: the
// first one the stream has, its data alone.
struct DecodingPlan {
    bool refused = false;
    QString why;
    QList<StreamPart> parts;
    QSize largest;
    qint64 decoderBytes = 0;
    StreamPart exif;
};

// Walks a JPEG's markers or a PNG's chunks from the device's position, and
// leaves the device where it was. A JPEG with more than kMaxJpegScans scans,
// more than kJpegMaxMarkerBytes in its other segments or more than
// kMaxJpegKeptSegments segments of the kinds its decoders keep, and a PNG or
// MNG with more than kMaxPngChunks chunks besides its image data are
// refused; a PNG's text chunks past the bounds above are left out. A JPEG
// decoded in several scans (progressive, or one scan a component) has its
// coefficient buffer in decoderBytes: libjpeg keeps the whole picture's
// coefficients until its last scan, whatever size it is decoded at; so are
// the comments and colour profile segments libjpeg keeps. Bytes between a
// JPEG's segments that libjpeg passes over (damage) are passed over too. Of
// a GIF, an icon (ICO, CUR), an Apple icon (ICNS) and an MNG or JNG
// animation, whose header does not say what their decoder makes, the walk
// finds the largest picture: a GIF's screen and frames, every picture an
// icon holds (a PNG's header, a bitmap's header, a JPEG 2000 header), an
// animation's frame and every picture inside it (as large as it may be
// magnified), whose memory is the animation's decoderBytes. Of a PNG and a
// WebP the walk finds the EXIF block (exif). Other formats are left to their
// decoder whole. A sequential device is not walked. Stops, refused, once
// control says stop.
DecodingPlan planDecoding(QIODevice* device, const JobControl& control = {});

// The parts of a source device, read as one stream for a decoder, which may
// seek in it. It counts control's permille as it reads and, once control
// says stop, ends the data for every read (as it does where the source
// fails), with the reason as its error string. It reads the source from the
// thread it is read in; it neither owns nor closes the source.
class DecodingDevice : public QIODevice {
public:
    DecodingDevice(QIODevice* source, QList<StreamPart> parts, const JobControl& control);

    // Says that the decoder is at work: its reader is chosen (Qt chooses
    // one under a lock of its own, peeking at the stream, which other
    // threads' readers wait for), and what it reads now is its picture.
    void decoderAtWork() { m_decoderAtWork = true; }

    // For tests: while held, each read of a decoder at work waits before it
    // reads, deaf to the stop, as a decoder busy inside its decode that
    // cannot be stopped (Qt's GIF and icon readers) is, so that a test sees
    // such a decode given up and never waited for, whatever the picture.
    // Only decodes, on their own threads, read through this device.
    // From a position on, only the read that reaches it and those after it
    // wait: the decoder has done that much of its work, its buffers taken. readsHeldForTests: the
    // reads waiting there now.
    static void holdReadsForTests(bool hold, qint64 from = 0);
    static int readsHeldForTests();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return m_pos >= m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice* m_source;
    QList<StreamPart> m_parts;
    JobControl m_control;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    qint64 m_furthest = 0;
    bool m_decoderAtWork = false;
};
