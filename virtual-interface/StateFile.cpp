// JSON so that people can read it; the show image inside is checked as strictly as an upload.
#include "StateFile.h"

#include "NamedFile.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/ShowJson.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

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

bool hexField(const QJsonObject& object, const char* name, int size, QByteArray& out)
{
    const QString text = object.value(QLatin1String(name)).toString();
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    if (text.size() != 2 * size || bytes.size() != size || QString::fromLatin1(bytes.toHex()) != text.toLower())
        return false;
    out = bytes;
    return true;
}

bool millisecondsField(const QJsonObject& object, const char* name, qint64& out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > 1e15)
        return false;
    out = qint64(value.toDouble());
    return true;
}

QJsonObject credentialObject(const QByteArray& id, const QByteArray& secret)
{
    return {{QStringLiteral("id"), QString::fromLatin1(id.toHex())}, {QStringLiteral("secret"), QString::fromLatin1(secret.toBase64())}};
}

bool parseCredential(const QJsonValue& value, QByteArray& id, QByteArray& secret)
{
    const QJsonObject object = value.toObject();
    return value.isObject() && hexField(object, "id", protocol::credentialIdSize, id) && base64Field(object, "secret", secret)
           && secret.size() == protocol::credentialSecretSize;
}

QJsonArray pairingsArray(const CredentialBook& pairings)
{
    QJsonArray array;
    for (const Pairing& pairing : pairings.all()) {
        QJsonObject object = credentialObject(pairing.id, pairing.secret);
        object.insert(QStringLiteral("label"), pairing.label);
        object.insert(QStringLiteral("pairedMs"), double(pairing.pairedMs));
        object.insert(QStringLiteral("lastUsedMs"), double(pairing.lastUsedMs));
        array.append(object);
    }
    return array;
}

QJsonArray revokedArray(const CredentialBook& pairings)
{
    QJsonArray array;
    for (const RevokedPairing& revoked : pairings.revokedList())
        array.append(credentialObject(revoked.id, revoked.secret));
    return array;
}

// Missing in states written before hosts paired: none.
bool parsePairings(const QJsonObject& object, CredentialBook& pairings, QString* problem)
{
    for (const char* name : {"pairings", "revokedPairings"}) {
        if (object.contains(QLatin1String(name)) && !object.value(QLatin1String(name)).isArray())
            return fail(problem, QStringLiteral("bad %1 field").arg(QLatin1String(name)));
    }
    QList<Pairing> active;
    for (const QJsonValue& value : object.value(QStringLiteral("pairings")).toArray()) {
        Pairing pairing;
        const QJsonValue label = value.toObject().value(QStringLiteral("label"));
        if (!parseCredential(value, pairing.id, pairing.secret) || !label.isString()
            || label.toString().toUtf8().size() > protocol::maxPairLabelSize
            || !millisecondsField(value.toObject(), "pairedMs", pairing.pairedMs)
            || !millisecondsField(value.toObject(), "lastUsedMs", pairing.lastUsedMs))
            return fail(problem, QStringLiteral("bad pairings field"));
        pairing.label = label.toString();
        active.append(pairing);
    }
    QList<RevokedPairing> revoked;
    for (const QJsonValue& value : object.value(QStringLiteral("revokedPairings")).toArray()) {
        RevokedPairing gone;
        if (!parseCredential(value, gone.id, gone.secret))
            return fail(problem, QStringLiteral("bad revokedPairings field"));
        revoked.append(gone);
    }
    pairings.load(active, revoked);
    return true;
}

} // namespace

QByteArray serializeState(const DeviceMemory& memory)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), stateFormat);
    object.insert(QStringLiteral("key"), QString::fromLatin1(memory.key.toBase64()));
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
    if (memory.wrongKeyDebtMs > 0)
        object.insert(QStringLiteral("wrongKeyDebtMs"), double(memory.wrongKeyDebtMs));
    if (memory.serial != 0)
        object.insert(QStringLiteral("serial"), double(memory.serial));
    object.insert(QStringLiteral("pairings"), pairingsArray(memory.pairings));
    object.insert(QStringLiteral("revokedPairings"), revokedArray(memory.pairings));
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
    // Earlier versions also kept a stretched form of the key ("salt", "stretch", "stretchedKey"), which nothing
    // reads: such a file loads, and the next change writes it without them.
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
    // The guess budget's debt: missing in states written before it was kept (nothing owed).
    const QJsonValue debt = object.value(QStringLiteral("wrongKeyDebtMs"));
    if (!debt.isUndefined()) {
        if (!debt.isDouble() || debt.toDouble() < 0 || debt.toDouble() > 1e12)
            return fail(problem, QStringLiteral("bad wrongKeyDebtMs field"));
        loaded.wrongKeyDebtMs = qint64(debt.toDouble());
    }
    // The serial: missing in states written before it was kept (made at the next start).
    const QJsonValue serial = object.value(QStringLiteral("serial"));
    if (!serial.isUndefined()) {
        const double number = serial.toDouble(-1);
        if (!serial.isDouble() || number < 1 || number > 4294967295.0 || number != double(quint32(number)))
            return fail(problem, QStringLiteral("bad serial field"));
        loaded.serial = quint32(number);
    }
    if (!parsePairings(object, loaded.pairings, problem))
        return false;
    protocol::Show show;
    if (!loaded.showImage.isEmpty() && protocol::decodeShow(loaded.showImage, show) != protocol::ShowCheck::Ok)
        return fail(problem, QStringLiteral("the stored show does not check"));
    // An image as earlier versions kept it may carry bytes the show does not read, or names that are not text: keep
    // it as the show it means in the form it is saved in, so that what is saved next loads the same.
    if (!loaded.showImage.isEmpty()) {
        protocol::Show readable;
        QString unreadable;
        if (!protocol::readShowJson(protocol::showJsonObject(show), readable, unreadable))
            return fail(problem, QStringLiteral("the stored show does not check: ") + unreadable);
        loaded.showImage = protocol::encodeShow(readable);
    }
    memory = loaded;
    return true;
}

StateLoad loadState(const QString& path)
{
    StateLoad result;
    // In a shared directory anyone may have planted a link or a FIFO under the name: neither is a state, and either is
    // left as it is. Only a file that is certainly not there is missing.
    const files::ReadResult read = files::readRegularFile(path, maxStateFileSize);
    QString problem = read.problem;
    switch (read.outcome) {
    case files::ReadResult::Missing:
        return result;
    case files::ReadResult::Refused:
    case files::ReadResult::Failed:
        result.outcome = StateLoad::Unreadable;
        result.problem = read.problem;
        return result;
    case files::ReadResult::TooLarge:
        break;
    case files::ReadResult::Read:
        if (parseState(read.bytes, result.memory, &problem)) {
            result.outcome = StateLoad::Loaded;
            return result;
        }
        break;
    }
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
    // The key is in here: only its owner may read it.
    return files::replaceFile(path, serializeState(memory), QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}

} // namespace orvelan
