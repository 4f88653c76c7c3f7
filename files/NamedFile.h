// Reading and writing a file by a name a user gave, where anyone who may write in its directory may have planted a
// link, a FIFO or a device under that name.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace orvelan::files {

struct ReadResult
{
    // Refused: the name is a symbolic link, or not a regular file (a FIFO, a device, a directory); left as it is.
    enum Outcome { Read, Missing, Refused, Failed, TooLarge };
    Outcome outcome = Failed;
    QByteArray bytes;
    QString problem;           // a few words on what was wrong, for a message
    bool othersMayRead = false; // its group or others may read it
};

// A regular file's bytes, at most maxBytes of them (TooLarge beyond). A symbolic link at the name is not followed,
// and a FIFO or device is refused at once: it is opened without blocking and checked once open, so what is read is
// what was checked.
ReadResult readRegularFile(const QString& path, qint64 maxBytes);

// The file replaced whole: a new file beside it (created exclusively, with these permissions), written and flushed
// to disk, then renamed over the name in one step, so that a reader sees the old or the new file, never a mix. A
// symbolic link or anything but a regular file at the name is refused, and one planted meanwhile is replaced, never
// written through. The directory is made when missing.
bool replaceFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions, QString* error = nullptr);

} // namespace orvelan::files
