#pragma once
// Bounds on the work a picture's decoder does, beyond its pixels: a small file
// can make a decoder run for minutes (a JPEG with thousands of empty
// progressive scans, each a pass over every block; a PNG with a thousand
// compressed text chunks, each inflated), so the stream's structure is walked
// before the decoder sees it. And the device a decoder reads through, which
// reports how far it has read and ends the data once the decode is no longer
// wanted, so that a decoder stops soon after it is given up.

#include <QIODevice>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>

// The most pixels a picture may have: every camera's full picture fits, a
// small file claiming a huge picture is refused before it is decoded.
constexpr qint64 kMaxPicturePixels = qint64(160) * 1000 * 1000;
// The most memory a decoder may keep besides the picture it makes: as much
// as a largest picture's pixels take (4 bytes each). libjpeg's coefficients
// of a progressive picture and the pictures an MNG animation holds count
// here. So one decode never holds more than kMaxDecodingBytes: its picture
// (at most kMaxPicturePixels, 4 bytes a pixel, 8 for 16-bit channels) with
// its decoder's own buffers, or a 16-bit picture with its decoder's rows.
constexpr qint64 kMaxDecoderBytes = kMaxPicturePixels * 4;
constexpr qint64 kMaxDecodingBytes = kMaxPicturePixels * 8;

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

// Where work that ends in a step it cannot take back (the new file of a save
// taking the old one's place) stands towards being given up: open, given up
// (its stop was asked for), or past that point (a stop no longer gives it up).
enum class WorkGate { Open, GivenUp, Committing };

// What a caller of a decode may ask of it: a flag that, once set, makes the
// decode stop and fail (it is read from the decoding thread), and a count
// the decode raises from 0 to 1000 as it reads its stream. Work that ends in
// a step it cannot take back has a gate besides.
struct DecodeControl {
    const std::atomic<bool>* stop = nullptr;
    std::atomic<int>* permille = nullptr;
    std::atomic<WorkGate>* gate = nullptr;

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
    // Passes the point after which the work is no longer given up, unless it
    // was given up before: false then, and the work is to leave everything
    // as it was. Once past it, the work goes on to its end whatever stop
    // says, and its caller waits for that end. Without a gate, whether it
    // was not stopped.
    bool passPointOfNoReturn() const
    {
        if (!gate) return !stopped();
        WorkGate open = WorkGate::Open;
        return gate->compare_exchange_strong(open, WorkGate::Committing);
    }
    void setPermille(int value) const
    {
        if (permille) permille->store(value, std::memory_order_relaxed);
    }
};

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
// coefficients, the pictures inside an MNG).
struct DecodingPlan {
    bool refused = false;
    QString why;
    QList<StreamPart> parts;
    QSize largest;
    qint64 decoderBytes = 0;
};

// Walks a JPEG's markers or a PNG's chunks from the device's position, and
// leaves the device where it was. A JPEG with more than kMaxJpegScans scans
// or more than kJpegMaxMarkerBytes in its other segments, and a PNG or MNG
// with more than kMaxPngChunks chunks besides its image data are refused; a
// PNG's text chunks past the bounds above are left out. A JPEG decoded in
// several scans (progressive, or one scan a component) has its coefficient
// buffer in decoderBytes: libjpeg keeps the whole picture's coefficients
// until its last scan. Of a GIF, an icon (ICO, CUR), an Apple icon (ICNS)
// and an MNG or JNG animation, whose header does not say what their decoder
// makes, the walk finds the largest picture: a GIF's screen and frames,
// every picture an icon holds (a PNG's header, a bitmap's header, a JPEG
// 2000 header), an animation's frame and every picture inside it (as large
// as it may be magnified), whose memory is the animation's decoderBytes.
// Other formats are left to their decoder whole. A sequential device is not
// walked. Stops, refused, once control says stop.
DecodingPlan planDecoding(QIODevice* device, const DecodeControl& control = {});

// The parts of a source device, read as one stream for a decoder, which may
// seek in it. It counts control's permille as it reads and, once control
// says stop, ends the data for every read (as it does where the source
// fails), with the reason as its error string. It reads the source from the
// thread it is read in; it neither owns nor closes the source.
class DecodingDevice : public QIODevice {
public:
    DecodingDevice(QIODevice* source, QList<StreamPart> parts, const DecodeControl& control);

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
    DecodeControl m_control;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    qint64 m_furthest = 0;
    bool m_decoderAtWork = false;
};
