#pragma once
// The read-back of a project stream (a finished cut-out's masking state) on a
// thread of its own: the file's bytes, the header, the walk over the map,
// Qt's decoding of its pictures and, for the program's own photographs, the
// set-up of the photograph and its cut-out image. For a photograph of a
// phone's size this takes seconds; here it runs while the window waits with
// progress and Cancel, stops soon after it is given up (every picture is
// decoded through a device that then fails its reads), and touches nothing
// the GUI thread owns. The GUI thread judges what was read and restores it.

#include "import/DecodingWork.h"
#include "model/PhotographSetUp.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace projectstream {

// What the reading needs to know beforehand.
struct ReadRequest {
    // The stream: the named file from the offset, at most maxBytes of it
    // (one byte more is read, to see a file that grew past that).
    QString fileName;
    qint64 offset = 0;
    qint64 maxBytes = 0;
    QList<int> readableVersions;
    // In a hosted start mode the stream must name the photograph loaded
    // (its fingerprint), and the photograph is not read from the stream.
    int startMode = 0;
    bool hasPhoto = false;
    quint16 photoFingerprint = 0;
    // Whether the photograph and cut-out image are to be set up too.
    bool setUpPhotograph = false;
};

// How far the reading got: each stage only after the ones before it passed.
enum class ReadStage {
    NotRead,          // the file could not be opened or read
    TooLarge,         // the file holds more than any state
    BadHeader,        // no magic, or a header cut short
    UnknownVersion,   // a version the program does not read
    OtherPhotograph,  // a hosted run's stream made from another photograph
    BadMap,           // the map is damaged or holds more than a state can
    Unreadable,       // Qt's reader could not read the map
    Read,             // the state was read (and its pictures set up, if asked)
};

struct ReadBack {
    ReadStage stage = ReadStage::NotRead;
    quint32 version = 0;
    QVariantMap state;
    // Set up when asked and the state holds a photograph of its own.
    photographsetup::Ready ready;
    QString why;
};

// Reads as the request says; any thread. False only when stopped.
bool readBack(const ReadRequest& request, ReadBack& result, const JobControl& control);

}  // namespace projectstream
