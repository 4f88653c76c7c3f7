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
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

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
#ifdef Q_OS_UNIX
    // Only a file that is certainly not there is missing: one we may not even look at is unreadable.
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return result;
        result.outcome = StateLoad::Unreadable;
        result.problem = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const bool regular = S_ISREG(info.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return result;
    const bool regular = info.isFile();
#endif
    QFile file(path);
    // A FIFO would block start-up and a device would never end: only a regular file is a state.
    if (!regular) {
        result.outcome = StateLoad::Unreadable;
        result.problem = QStringLiteral("not a regular file");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.outcome = StateLoad::Unreadable;
        result.problem = file.errorString();
        return result;
    }
    QString problem;
    const QByteArray bytes = file.read(maxStateFileSize + 1);
    if (bytes.size() > maxStateFileSize) {
        problem = QStringLiteral("larger than any state");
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
    result.keptAs = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::rename(path, result.keptAs))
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The key is in here: only its owner may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = serializeState(memory);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace orvelan
