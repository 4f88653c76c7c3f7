// JSON so that people can read it; the show image inside is checked as strictly as an upload.
#include "StateFile.h"

#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/ShowJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelan {

namespace {

constexpr int stateFormat = 1;
constexpr qint64 maxStateFileSize = 4 * 1024 * 1024;

bool fail(QString* problem, const QString& text)
{
    if (problem)
        *problem = text;
    return false;
}

bool base64Field(const QJsonObject& object, const char* name, QByteArray& out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        return false;
    const QByteArray text = value.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    out = *decoded;
    return true;
}

} // namespace

QByteArray serializeState(const DeviceMemory& memory)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), stateFormat);
    object.insert(QStringLiteral("key"), QString::fromLatin1(memory.key.toBase64()));
    object.insert(QStringLiteral("salt"), QString::fromLatin1(memory.salt.toBase64()));
    object.insert(QStringLiteral("stretch"), QJsonArray{qint64(memory.stretch.opsLimit), qint64(memory.stretch.memLimitKiB)});
    object.insert(QStringLiteral("stretchedKey"), QString::fromLatin1(memory.stretchedKey.toBase64()));
    object.insert(QStringLiteral("dmxConfig"), QJsonArray{memory.dmxConfig.breakTime, memory.dmxConfig.mabTime,
                                                          memory.dmxConfig.period, memory.dmxConfig.delay});
    // The show in the same form the orvelan command reads and writes; "" when none is stored.
    protocol::Show show;
    if (!memory.showImage.isEmpty() && protocol::decodeShow(memory.showImage, show) == protocol::ShowCheck::Ok)
        object.insert(QStringLiteral("show"), protocol::showJsonObject(show));
    else
        object.insert(QStringLiteral("show"), QString());
    if (!memory.componentId.isEmpty())
        object.insert(QStringLiteral("sacnCid"), QString::fromLatin1(memory.componentId.toBase64()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool parseState(const QByteArray& bytes, DeviceMemory& memory, QString* problem)
{
    memory = factoryMemory();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(problem, QStringLiteral("not a state file (JSON error %1 at offset %2)").arg(int(error.error)).arg(error.offset));
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toInt(-1) != stateFormat)
        return fail(problem, QStringLiteral("unknown format"));

    DeviceMemory loaded;
    if (!base64Field(object, "key", loaded.key) || loaded.key.size() > protocol::maxKeySize)
        return fail(problem, QStringLiteral("bad key field"));
    // The stretched key is optional: where it is missing or does not fit, the interface stretches the key again.
    const QJsonArray stretch = object.value(QStringLiteral("stretch")).toArray();
    if (object.contains(QStringLiteral("stretchedKey"))) {
        if (!base64Field(object, "salt", loaded.salt) || !base64Field(object, "stretchedKey", loaded.stretchedKey)
            || stretch.size() != 2 || !stretch.at(0).isDouble() || !stretch.at(1).isDouble())
            return fail(problem, QStringLiteral("bad stretched key fields"));
        loaded.stretch = {quint32(qBound<qint64>(0, stretch.at(0).toVariant().toLongLong(), 0xffffffffLL)),
                          quint32(qBound<qint64>(0, stretch.at(1).toVariant().toLongLong(), 0xffffffffLL))};
    }
    const QJsonArray timings = object.value(QStringLiteral("dmxConfig")).toArray();
    if (timings.size() != 4)
        return fail(problem, QStringLiteral("bad dmxConfig field"));
    quint8 values[4];
    for (int i = 0; i < 4; ++i) {
        const int value = timings.at(i).toInt(-1);
        if (!timings.at(i).isDouble() || value < 0 || value > 255)
            return fail(problem, QStringLiteral("bad dmxConfig field"));
        values[i] = quint8(value);
    }
    loaded.dmxConfig = {values[0], values[1], values[2], values[3]};
    const QJsonValue showField = object.value(QStringLiteral("show"));
    if (showField.isObject()) {
        protocol::Show show;
        QString showProblem;
        if (!protocol::readShowJson(showField.toObject(), show, showProblem))
            return fail(problem, QStringLiteral("bad show field: ") + showProblem);
        loaded.showImage = protocol::encodeShow(show);
    } else if (!base64Field(object, "show", loaded.showImage)) { // "" for none, or an image as earlier versions wrote it
        return fail(problem, QStringLiteral("bad show field"));
    }
    if (object.contains(QStringLiteral("sacnCid")) && (!base64Field(object, "sacnCid", loaded.componentId) || loaded.componentId.size() != 16))
        return fail(problem, QStringLiteral("bad sacnCid field"));
    protocol::Show show;
    if (!loaded.showImage.isEmpty() && protocol::decodeShow(loaded.showImage, show) != protocol::ShowCheck::Ok)
        return fail(problem, QStringLiteral("the stored show does not check"));
    memory = loaded;
    return true;
}

StateLoad loadState(const QString& path)
{
    StateLoad result;
    // Only a file that is certainly not there is missing: one we may not even look at is unreadable. A symbolic link
    // is never followed: in a shared directory anyone may have planted it.
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return result;
        result.outcome = StateLoad::Unreadable;
        result.problem = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    if (S_ISLNK(info.st_mode)) {
        result.outcome = StateLoad::Unreadable;
        result.problem = QStringLiteral("a symbolic link, which is not followed");
        return result;
    }
    // A FIFO would block start-up and a device would never end: only a regular file is a state. The file opened is
    // the one checked: no link is followed on the way, and it is checked again once open.
    const int descriptor = S_ISREG(info.st_mode)
        ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
        : -1;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.outcome = StateLoad::Unreadable;
        result.problem = descriptor < 0 && S_ISREG(info.st_mode) ? QString::fromLocal8Bit(std::strerror(errno))
                                                                   : QStringLiteral("not a regular file");
        if (descriptor >= 0)
            ::close(descriptor);
        return result;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        result.outcome = StateLoad::Unreadable;
        result.problem = file.errorString();
        return result;
    }
    QString problem;
    const QByteArray bytes = file.read(maxStateFileSize + 1);
    if (bytes.size() > maxStateFileSize) {
        problem = QStringLiteral("too large: more than %1 bytes").arg(maxStateFileSize);
    } else if (file.error() != QFileDevice::NoError) {
        result.outcome = StateLoad::Unreadable;
        result.problem = file.errorString();
        return result;
    } else if (parseState(bytes, result.memory, &problem)) {
        result.outcome = StateLoad::Loaded;
        return result;
    }
    file.close();
    result.outcome = StateLoad::Damaged;
    result.problem = problem;
    result.memory = factoryMemory();
    // rename() moves the file itself and never follows a link, at either name.
    result.keptAs = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(result.keptAs).constData()) != 0)
        result.keptAs.clear();
    return result;
}

bool saveState(const QString& path, const DeviceMemory& memory, QString* error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(info.absolutePath());
        return false;
    }
    struct stat existing;
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 is a symbolic link, which is not followed").arg(path);
        return false;
    }
    // A new file of our own beside it (created exclusively, never through a link), then renamed over the state in one
    // step: a link planted meanwhile is replaced, never written through.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The key is in here: only its owner may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = serializeState(memory);
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

} // namespace orvelan
