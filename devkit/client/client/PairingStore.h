// The credentials this computer holds for the interfaces it has paired with: one file per interface, by serial.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvelan {

// What an interface handed this computer when they paired, and what the computer said it was.
struct PairingEntry
{
    quint32 serial = 0;
    QByteArray identity;     // the interface's identity as Discover encodes it
    QByteArray credentialId; // 16 bytes
    QByteArray secret;       // 32 bytes
    QString label;           // what the interface was told this computer is
    QDateTime pairedAt;      // UTC
};

// Each entry is a file of its own, <serial as 8 hex digits>.json, mode 0600, in a directory of mode 0700, replaced
// whole by a new file renamed over it. Nothing is read through a symbolic link, and a file that does not check is
// passed over with a sentence saying why, as if it were not there: the host then opens unpaired with its key.
class PairingStore
{
public:
    explicit PairingStore(QString directory);
    // $XDG_DATA_HOME/orvelan/pairings, or its equivalent on this system.
    static QString defaultDirectory();
    QString directory() const { return folder; }

    // The entry for one interface; nothing when there is none or it does not check (problem says why then).
    std::optional<PairingEntry> find(quint32 serial, QString* problem = nullptr) const;
    // Every entry that checks, in the order of their serials; problems gets a sentence for each file that did not.
    QList<PairingEntry> list(QStringList* problems = nullptr) const;
    bool save(const PairingEntry& entry, QString* error = nullptr) const;
    // True when no entry for the serial is left (none was there, or it was removed).
    bool forget(quint32 serial, QString* error = nullptr) const;
    // The number of entries removed; -1 when one could not be.
    int forgetAll(QString* error = nullptr) const;

    // A serial as entries, file names and sentences write it: 8 lowercase hex digits.
    static QString serialText(quint32 serial);
    static QString fileNameFor(quint32 serial);
    static QByteArray encode(const PairingEntry& entry);
    // Fails on anything but a whole, well-formed entry.
    static std::optional<PairingEntry> decode(const QByteArray& bytes, QString* problem = nullptr);

private:
    // Makes the directory (0700) when missing; refuses one that is a link or not a directory.
    bool prepareDirectory(QString* error) const;
    // The directory is there and is one, not a link to one; problem stays empty when it is merely missing.
    bool folderReadable(QString* problem) const;
    QString pathFor(quint32 serial) const;
    // The serials of the files named as entries, whatever the files hold.
    QList<quint32> storedSerials() const;

    QString folder;
};

} // namespace orvelan
