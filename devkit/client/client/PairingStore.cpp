// The entries are small JSON files, so that a person can see what is kept and remove one by hand.
#include "PairingStore.h"

#include "NamedFile.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvelan {

namespace {

using protocol::credentialIdSize;
// save and decode hold every secret to this size, and decode's sentence spells it out as 32 bytes,
// so a change here has to reach that text too.
constexpr int secretSize = protocol::credentialSecretSize;
using protocol::identitySize;
// Far more than an entry takes: anything larger is not one.
constexpr qint64 maxEntryBytes = 4096;

// Returns false so that a caller can set the sentence and leave in one expression, also behind ||.
// A null error means the caller does not want the sentence.
bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The counterpart of failWith for functions that return an entry. find also uses it with an empty
// text, which means "no such entry" rather than a damaged one.
std::optional<PairingEntry> damaged(QString* problem, const QString& text)
{
    if (problem)
        *problem = text;
    return std::nullopt;
}

// Empty stands for every kind of refusal: a missing field, a value that is not a string, a wrong
// length or a character outside lowercase hex. For size 4, "0000a1f0" gives the bytes 00 00 a1 f0,
// while "a1f0" and "0000A1F0" give nothing. Callers detect this by comparing the size of the
// result.
QByteArray hexField(const QJsonObject& object, const char* name, int size)
{
    const QByteArray text = object.value(QLatin1String(name)).toString().toLatin1();
    static const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]*$"));
    if (text.size() != 2 * size || !lowerHex.match(QString::fromLatin1(text)).hasMatch())
        return {};
    return QByteArray::fromHex(text);
}

} // namespace

// Touches no disk: the folder may be missing until the first save makes it, and the reading
// methods take a missing one as an empty store.
PairingStore::PairingStore(QString directory)
    : folder(std::move(directory))
{
}

QString PairingStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/orvelan/pairings");
}

QString PairingStore::serialText(quint32 serial)
{
    // Padded to a fixed width, 0x1a2b becomes "00001a2b". That lets a sort by file name give the
    // order of the serials, which list relies on.
    return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0'));
}

QString PairingStore::fileNameFor(quint32 serial)
{
    return serialText(serial) + QStringLiteral(".json");
}

QString PairingStore::pathFor(quint32 serial) const
{
    return folder + QLatin1Char('/') + fileNameFor(serial);
}

QByteArray PairingStore::encode(const PairingEntry& entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("serial"), serialText(entry.serial));
    object.insert(QStringLiteral("identity"), QString::fromLatin1(entry.identity.toHex()));
    object.insert(QStringLiteral("credential"), QString::fromLatin1(entry.credentialId.toHex()));
    object.insert(QStringLiteral("secret"), QString::fromLatin1(entry.secret.toBase64()));
    object.insert(QStringLiteral("label"), entry.label);
    // Turned to UTC first, so the text carries its zone and decode reads back the same moment
    // wherever the computer is. This format keeps whole seconds only.
    object.insert(QStringLiteral("pairedAt"), entry.pairedAt.toUTC().toString(Qt::ISODate));
    return QJsonDocument(object).toJson();
}

std::optional<PairingEntry> PairingStore::decode(const QByteArray& bytes, QString* problem)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    // Valid JSON is not enough: an array such as [] parses without error and is refused here.
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return damaged(problem, QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    PairingEntry entry;
    const QByteArray serial = hexField(object, "serial", 4);
    if (serial.size() != 4)
        return damaged(problem, QStringLiteral("no serial of 8 hex digits"));
    // The most significant byte comes first, so 00 00 a1 f0 gives 0xa1f0. The quint8 casts matter
    // where char is signed: without them f0 would widen to fffffff0 and overwrite the higher
    // bytes.
    entry.serial = quint32(quint8(serial.at(0))) << 24 | quint32(quint8(serial.at(1))) << 16
                   | quint32(quint8(serial.at(2))) << 8 | quint32(quint8(serial.at(3)));
    entry.identity = hexField(object, "identity", identitySize);
    entry.credentialId = hexField(object, "credential", credentialIdSize);
    // A character that is not base64 yields an empty array instead of being skipped, so the size
    // check below catches it.
    entry.secret = QByteArray::fromBase64(object.value(QStringLiteral("secret")).toString().toLatin1(),
                                          QByteArray::AbortOnBase64DecodingErrors);
    if (entry.identity.size() != identitySize || entry.credentialId.size() != credentialIdSize)
        return damaged(problem, QStringLiteral("no identity or credential of the right size"));
    if (entry.secret.size() != secretSize)
        return damaged(problem, QStringLiteral("no secret of 32 bytes"));
    entry.label = object.value(QStringLiteral("label")).toString();
    entry.pairedAt = QDateTime::fromString(object.value(QStringLiteral("pairedAt")).toString(), Qt::ISODate);
    if (!entry.pairedAt.isValid())
        return damaged(problem, QStringLiteral("no pairing time"));
    entry.pairedAt = entry.pairedAt.toUTC();
    return entry;
}

bool PairingStore::prepareDirectory(QString* error) const
{
    const QByteArray path = QFile::encodeName(folder);
#ifdef Q_OS_UNIX
    // Only the parents are made by mkpath, with the usual rights. The last folder is left to mkdir
    // below, so that it has mode 0700 from the moment it exists.
    const QFileInfo info(folder);
    if (!QDir().mkpath(info.absolutePath()))
        return failWith(error, QStringLiteral("cannot create %1").arg(info.absolutePath()));
    // EEXIST is not a failure yet: something has the name, and the lstat below finds out what.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return failWith(error, QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    // lstat describes a link itself, where stat would describe its target and let a link to a
    // directory pass. The mask 077 picks the rights of group and others: 0755 leaves 055 and is
    // tightened, 0700 leaves 0 and is not touched.
    struct stat status;
    if (::lstat(path.constData(), &status) != 0 || S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
        return failWith(error, QStringLiteral("%1 is not a directory (a symbolic link is not followed)").arg(folder));
    // Made by an older program or by hand with looser rights: the credentials are this user's alone.
    if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return failWith(error, QStringLiteral("cannot make %1 private").arg(folder));
    return true;
#else
    return QDir().mkpath(folder) || failWith(error, QStringLiteral("cannot create %1").arg(folder));
#endif
}

// False has two meanings, told apart by the text: empty for a folder that is not there, a sentence
// for one that is refused. Callers that must tell them apart pass a string of their own, since
// their caller's pointer may be null. Nothing is created here, so looking for pairings leaves no
// folder behind.
bool PairingStore::folderReadable(QString* problem) const
{
#ifdef Q_OS_UNIX
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return failWith(problem, QString()); // none yet: nothing kept
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
        return failWith(problem, QStringLiteral("%1 is not a directory (a symbolic link is not followed)").arg(folder));
    return true;
#else
    return QFileInfo(folder).isDir() || failWith(problem, QString());
#endif
}

std::optional<PairingEntry> PairingStore::find(quint32 serial, QString* problem) const
{
    if (!folderReadable(problem))
        return std::nullopt;
    const QString path = pathFor(serial);
    const files::ReadResult read = files::readRegularFile(path, maxEntryBytes);
    if (read.outcome == files::ReadResult::Missing)
        return damaged(problem, QString());
    if (read.outcome != files::ReadResult::Read)
        return damaged(problem, QStringLiteral("%1: %2").arg(path, read.problem));
    QString why;
    std::optional<PairingEntry> entry = decode(read.bytes, &why);
    // The name and the content must agree: a file 000000ff.json that says serial 00000100 is
    // refused, so a renamed or copied file cannot offer one interface's credential for another.
    if (entry && entry->serial != serial)
        return damaged(problem, QStringLiteral("%1: the entry of another interface").arg(path));
    if (!entry)
        return damaged(problem, QStringLiteral("%1: %2").arg(path, why));
    return entry;
}

// Does not check the folder itself; list and forgetAll call folderReadable first, because QDir
// would follow a link.
QList<quint32> PairingStore::storedSerials() const
{
    QList<quint32> serials;
    // Lowercase only, as fileNameFor writes it, so a serial taken from a name leads back to that
    // same file. Eight hex digits always fit a quint32.
    static const QRegularExpression entryName(QStringLiteral("^([0-9a-f]{8})\\.json$"));
    // Links and other odd files are listed too (QDir::System), so that reading refuses them with a sentence.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = entryName.match(name);
        if (match.hasMatch())
            serials.append(match.captured(1).toUInt(nullptr, 16));
    }
    return serials;
}

QList<PairingEntry> PairingStore::list(QStringList* problems) const
{
    QList<PairingEntry> entries;
    QString problem;
    if (!folderReadable(&problem)) {
        if (problems && !problem.isEmpty())
            problems->append(problem);
        return entries;
    }
    for (const quint32 serial : storedSerials()) {
        QString problem;
        // A file that vanished since the names were read leaves problem empty and is left out
        // without a sentence.
        if (std::optional<PairingEntry> entry = find(serial, &problem))
            entries.append(*entry);
        else if (problems && !problem.isEmpty())
            problems->append(problem);
    }
    return entries;
}

bool PairingStore::save(const PairingEntry& entry, QString* error) const
{
    // The same sizes decode demands, checked before the disk is touched. The label is measured in
    // UTF-8 bytes, not characters: "é" counts as two.
    if (entry.credentialId.size() != credentialIdSize || entry.secret.size() != secretSize
        || entry.identity.size() != identitySize || entry.label.toUtf8().size() > protocol::maxPairLabelSize)
        return failWith(error, QStringLiteral("not a whole pairing"));
    // The folder must be in order before the secret is written into it; when it is not, && stops
    // there and error keeps its sentence.
    return prepareDirectory(error)
           && files::replaceFile(pathFor(entry.serial), encode(entry), QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}

bool PairingStore::forget(quint32 serial, QString* error) const
{
    QString problem;
    // With no folder there is nothing to forget, which counts as success; a refused folder is a
    // failure.
    if (!folderReadable(&problem))
        return problem.isEmpty() || failWith(error, problem);
    const QString path = pathFor(serial);
    // Removing a name removes a link itself, never what it points to.
    QFile file(path);
    // exists follows a link and is false for one whose target is gone, so links are asked about
    // separately and a dangling one is still removed.
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return true;
    return file.remove() || failWith(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
}

int PairingStore::forgetAll(QString* error) const
{
    QString problem;
    if (!folderReadable(&problem)) {
        if (problem.isEmpty())
            return 0;
        failWith(error, problem);
        return -1;
    }
    int removed = 0;
    // Goes by file names, so damaged entries are removed too. It stops at the first failure
    // without undoing anything: if the second of three fails, the first is already gone and the
    // result is -1, not 1.
    for (const quint32 serial : storedSerials()) {
        if (!forget(serial, error))
            return -1;
        ++removed;
    }
    return removed;
}

} // namespace orvelan
