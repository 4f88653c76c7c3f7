// Checked as strictly as an upload: a value out of range, a key that is not the format's, a key written twice or a
// value of the wrong kind is an error that says where (its path, and in a file its line and column), never a default.
#include "ShowJson.h"

#include "ByteIo.h"
#include "Protocol.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvelan::protocol {

namespace {

constexpr int formatVersion = 1;
const char* const formatName = "orvelan-show";

// What went wrong, and at which value (a path such as scenes[2].steps[0].fadeMs; empty for the whole text).
struct Problem
{
    QString path;
    QString text;
    bool aboutTheKey = false; // the key itself is wrong, not its value
};

QString member(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

QString element(const QString& parent, int index)
{
    return QStringLiteral("%1[%2]").arg(parent).arg(index);
}

// The value as a whole number within the bounds, checked while it is still a double: converting first would be
// undefined for 1e300 or 3e9. Both bounds must be exact as doubles (they are within 32 bits here).
bool wholeNumberWithin(const QJsonValue& value, qint64 lowest, qint64 highest, qint64& number)
{
    if (!value.isDouble())
        return false;
    const double written = value.toDouble();
    if (!(written >= double(lowest) && written <= double(highest)) || std::trunc(written) != written)
        return false;
    number = qint64(written);
    return true;
}

// Refuses every key that is not one of the known ones; a key that differs only in case is named as a likely typo.
bool onlyKnownKeys(const QJsonObject& object, const QString& path, const QStringList& known, Problem& problem)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (known.contains(it.key()))
            continue;
        QString text = QStringLiteral("unknown key; the keys here are %1").arg(known.join(QStringLiteral(", ")));
        for (const QString& candidate : known) {
            if (candidate.compare(it.key(), Qt::CaseInsensitive) == 0)
                text = QStringLiteral("unknown key; did you mean \"%1\"?").arg(candidate);
        }
        problem = {member(path, it.key()), text, true};
        return false;
    }
    return true;
}

// Reads the number fields of one object: a missing field is 0, anything else a whole number within its bounds.
class FieldReader
{
public:
    FieldReader(const QJsonObject& source, const QString& where, Problem& problemOut)
        : object(source)
        , path(where)
        , problem(problemOut)
    {
    }

    bool number(const char* name, qint64 lowest, qint64 highest, qint64& value, const char* unit = nullptr)
    {
        const QJsonValue field = object.value(QLatin1String(name));
        value = 0;
        if (field.isUndefined() || wholeNumberWithin(field, lowest, highest, value))
            return true;
        const QString what = unit ? QStringLiteral("a whole number of %1").arg(QLatin1String(unit)) : QStringLiteral("a whole number");
        problem = {member(path, QLatin1String(name)), QStringLiteral("must be %1 from %2 to %3").arg(what).arg(lowest).arg(highest)};
        return false;
    }

    // A missing object or list is an empty one; anything else must be of that kind.
    bool object_(const char* name, QJsonObject& value)
    {
        const QJsonValue field = object.value(QLatin1String(name));
        if (field.isUndefined() || field.isObject()) {
            value = field.toObject();
            return true;
        }
        problem = {member(path, QLatin1String(name)), QStringLiteral("must be an object")};
        return false;
    }

    bool list(const char* name, QJsonArray& value)
    {
        const QJsonValue field = object.value(QLatin1String(name));
        if (field.isUndefined() || field.isArray()) {
            value = field.toArray();
            return true;
        }
        problem = {member(path, QLatin1String(name)), QStringLiteral("must be a list")};
        return false;
    }

private:
    const QJsonObject& object;
    QString path;
    Problem& problem;
};

bool readLevel(const QJsonValue& entry, const QString& path, int channel, lxStep& step, Problem& problem)
{
    qint64 level = 0;
    if (!wholeNumberWithin(entry, 0, 255, level)) {
        problem = {path, QStringLiteral("channel %1 must be a level from 0 to 255").arg(channel)};
        return false;
    }
    step.channels[channel - 1] = quint8(level);
    return true;
}

bool readLevels(const QJsonValue& value, const QString& path, lxStep& step, Problem& problem)
{
    std::fill(std::begin(step.channels), std::end(step.channels), 0);
    if (value.isUndefined())
        return true;
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        if (list.size() > lxStepChannelCount) {
            problem = {path, QStringLiteral("%1 levels, more than the %2 channels of a step").arg(list.size()).arg(lxStepChannelCount)};
            return false;
        }
        for (int k = 0; k < list.size(); ++k) {
            if (!readLevel(list.at(k), element(path, k), k + 1, step, problem))
                return false;
        }
        return true;
    }
    if (!value.isObject()) {
        problem = {path, QStringLiteral("must be a list of levels or an object of \"channel\": level")};
        return false;
    }
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool numbered = false;
        const int channel = it.key().toInt(&numbered);
        // Only the plain number: "01" beside "1" would name one channel twice.
        if (!numbered || channel < 1 || channel > lxStepChannelCount || QString::number(channel) != it.key()) {
            problem = {member(path, it.key()), QStringLiteral("channel %1 is not a channel from 1 to %2").arg(it.key()).arg(lxStepChannelCount)};
            return false;
        }
        if (!readLevel(it.value(), member(path, it.key()), channel, step, problem))
            return false;
    }
    return true;
}

bool readStep(const QJsonValue& value, const QString& path, lxStep& step, Problem& problem)
{
    if (!value.isObject()) {
        problem = {path, QStringLiteral("must be an object")};
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path, {QStringLiteral("fadeMs"), QStringLiteral("holdMs"), QStringLiteral("levels")}, problem))
        return false;
    FieldReader fields(object, path, problem);
    qint64 fade = 0;
    qint64 hold = 0;
    // A time is 0 or more: a negative one is a mistake in the file (the interface would play it as 0).
    if (!fields.number("fadeMs", 0, INT32_MAX, fade, "milliseconds")
        || !fields.number("holdMs", 0, INT32_MAX, hold, "milliseconds")
        || !readLevels(object.value(QStringLiteral("levels")), member(path, QStringLiteral("levels")), step, problem))
        return false;
    step.paramA = qint32(fade);
    step.paramB = qint32(hold);
    return true;
}

bool readScene(const QJsonValue& value, const QString& path, ShowScene& scene, Problem& problem)
{
    if (!value.isObject()) {
        problem = {path, QStringLiteral("must be an object")};
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!onlyKnownKeys(object, path, {QStringLiteral("triggers"), QStringLiteral("steps"), QStringLiteral("paramA"), QStringLiteral("paramB")},
                       problem))
        return false;
    FieldReader sceneFields(object, path, problem);
    QJsonObject triggers;
    QJsonArray steps;
    qint64 paramA = 0;
    qint64 paramB = 0;
    if (!sceneFields.object_("triggers", triggers) || !sceneFields.list("steps", steps)
        || !sceneFields.number("paramA", INT32_MIN, INT32_MAX, paramA) || !sceneFields.number("paramB", INT32_MIN, INT32_MAX, paramB))
        return false;
    const QString triggersPath = member(path, QStringLiteral("triggers"));
    const char* const names[5] = {"button", "contact", "remote", "dmxInChannel", "dmxInLevel"};
    QStringList known;
    for (const char* name : names)
        known.append(QLatin1String(name));
    if (!onlyKnownKeys(triggers, triggersPath, known, problem))
        return false;
    FieldReader triggerFields(triggers, triggersPath, problem);
    qint64 trigger[5];
    for (int k = 0; k < 5; ++k) {
        if (!triggerFields.number(names[k], 0, 255, trigger[k]))
            return false;
    }
    scene.header = {qint32(paramA), qint32(paramB), quint8(trigger[0]), quint8(trigger[1]), quint8(trigger[2]),
                    quint8(trigger[3]), quint8(trigger[4])};
    const QString stepsPath = member(path, QStringLiteral("steps"));
    for (int s = 0; s < steps.size(); ++s) {
        lxStep step{};
        if (!readStep(steps.at(s), element(stepsPath, s), step, problem))
            return false;
        scene.steps.push_back(step);
    }
    return true;
}

bool readShow(const QJsonObject& root, Show& show, Problem& problem)
{
    if (!onlyKnownKeys(root, QString(), {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("device"), QStringLiteral("scenes")},
                       problem))
        return false;
    qint64 version = 0;
    if (root.value(QStringLiteral("format")) != QJsonValue(QLatin1String(formatName))
        || !wholeNumberWithin(root.value(QStringLiteral("version")), formatVersion, formatVersion, version)) {
        problem = {root.value(QStringLiteral("format")) != QJsonValue(QLatin1String(formatName)) ? QStringLiteral("format") : QStringLiteral("version"),
                   QStringLiteral("not a show: \"format\" must be \"%1\" and \"version\" %2").arg(QLatin1String(formatName)).arg(formatVersion)};
        return false;
    }
    FieldReader rootFields(root, QString(), problem);
    QJsonObject device;
    QJsonArray scenes;
    if (!rootFields.object_("device", device) || !rootFields.list("scenes", scenes))
        return false;
    if (!onlyKnownKeys(device, QStringLiteral("device"),
                       {QStringLiteral("ioConfig"), QStringLiteral("channelsU1"), QStringLiteral("channelsU2"), QStringLiteral("defaultScene")}, problem))
        return false;
    Show read;
    qint64 values[4];
    FieldReader deviceFields(device, QStringLiteral("device"), problem);
    if (!deviceFields.number("ioConfig", 0, 2, values[0]) || !deviceFields.number("channelsU1", 0, universeSize, values[1])
        || !deviceFields.number("channelsU2", 0, universeSize, values[2])
        || !deviceFields.number("defaultScene", 0, scenes.size(), values[3]))
        return false;
    read.device = {qint32(values[1]), qint32(values[2]), quint8(values[0]), quint8(values[3])};

    for (int n = 0; n < scenes.size(); ++n) {
        ShowScene scene;
        if (!readScene(scenes.at(n), element(QStringLiteral("scenes"), n), scene, problem))
            return false;
        read.scenes.push_back(std::move(scene));
    }
    if (int(read.scenes.size()) > maxScenes || stepCount(read) > maxSteps) {
        problem = {QStringLiteral("scenes"), QStringLiteral("%1 scenes and %2 steps: an interface stores %3 scenes and %4 steps at most")
                                                 .arg(read.scenes.size()).arg(stepCount(read)).arg(maxScenes).arg(maxSteps)};
        return false;
    }
    show = std::move(read);
    return true;
}

QString sentence(const Problem& problem)
{
    return problem.path.isEmpty() ? problem.text : problem.path + QStringLiteral(": ") + problem.text;
}

// A place in the text, both counted from 1; columns count characters, not bytes.
struct TextPlace
{
    int line = 1;
    int column = 1;
};

// Walks a text that QJsonDocument has accepted, for what QJsonDocument does not tell: where each value starts
// (by its path), and a key written twice in one object (QJsonDocument keeps the last one silently).
class JsonPlaces
{
public:
    explicit JsonPlaces(const QByteArray& json) : text(json) {}

    // False when a key is written twice; problem then names it and place says where.
    bool scan(Problem& problem, TextPlace& place)
    {
        skipSpace();
        return value(QString(), problem, place);
    }

    // Where the value at path starts; for a value that is not written (a missing key), where its nearest written
    // parent starts.
    TextPlace placeOf(QString path, bool ofTheKey = false) const
    {
        if (ofTheKey && keyPlaces.contains(path))
            return keyPlaces.value(path);
        while (!places.contains(path) && !path.isEmpty()) {
            const ByteCount cut = std::max(path.lastIndexOf(QLatin1Char('.')), path.lastIndexOf(QLatin1Char('[')));
            path.truncate(std::max<ByteCount>(cut, 0));
        }
        return places.value(path);
    }

private:
    bool atEnd() const { return position >= text.size(); }
    char current() const { return atEnd() ? '\0' : text.at(position); }

    void advance()
    {
        if (atEnd())
            return;
        const auto byte = static_cast<unsigned char>(text.at(position));
        ++position;
        if (byte == '\n') {
            ++here.line;
            here.column = 1;
        } else if ((byte & 0xc0) != 0x80) { // a UTF-8 continuation byte is part of the character before it
            ++here.column;
        }
    }

    void skipSpace()
    {
        while (!atEnd() && (current() == ' ' || current() == '\t' || current() == '\n' || current() == '\r'))
            advance();
    }

    QString string()
    {
        const int start = position;
        advance(); // the opening quote
        while (!atEnd() && current() != '"') {
            if (current() == '\\')
                advance();
            advance();
        }
        advance();
        const QByteArray quoted = text.mid(start, position - start);
        if (!quoted.contains('\\'))
            return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
        // Escapes: the document decoded them already; the same bytes as a one-string array give the key exactly.
        return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
    }

    bool value(const QString& path, Problem& problem, TextPlace& place)
    {
        places.insert(path, here);
        if (current() == '{') {
            advance();
            QSet<QString> keys;
            skipSpace();
            while (!atEnd() && current() != '}') {
                const TextPlace keyPlace = here;
                const QString key = string();
                const QString keyPath = member(path, key);
                if (keys.contains(key)) {
                    problem = {keyPath, QStringLiteral("written twice in one object")};
                    place = keyPlace;
                    return false;
                }
                keys.insert(key);
                keyPlaces.insert(keyPath, keyPlace);
                skipSpace();
                advance(); // ':'
                skipSpace();
                if (!value(keyPath, problem, place))
                    return false;
                skipSpace();
                if (current() == ',')
                    advance();
                skipSpace();
            }
            advance();
            return true;
        }
        if (current() == '[') {
            advance();
            skipSpace();
            for (int index = 0; !atEnd() && current() != ']'; ++index) {
                if (!value(element(path, index), problem, place))
                    return false;
                skipSpace();
                if (current() == ',')
                    advance();
                skipSpace();
            }
            advance();
            return true;
        }
        if (current() == '"') {
            string();
            return true;
        }
        while (!atEnd() && !strchr(",]} \t\r\n", current()))
            advance();
        return true;
    }

    const QByteArray& text;
    int position = 0;
    TextPlace here;
    QHash<QString, TextPlace> places;
    QHash<QString, TextPlace> keyPlaces;
};

TextPlace placeAtOffset(const QByteArray& text, int offset)
{
    TextPlace place;
    const ByteCount end = std::clamp<ByteCount>(offset, 0, text.size());
    for (ByteCount i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text.at(i));
        if (byte == '\n') {
            ++place.line;
            place.column = 1;
        } else if ((byte & 0xc0) != 0x80) {
            ++place.column;
        }
    }
    return place;
}

QString at(const TextPlace& place)
{
    return QStringLiteral("line %1, column %2: ").arg(place.line).arg(place.column);
}

} // namespace

QByteArray writeShowJson(const Show& show)
{
    return QJsonDocument(showJsonObject(show)).toJson(QJsonDocument::Indented);
}

QJsonObject showJsonObject(const Show& show)
{
    QJsonObject device{{"ioConfig", show.device.ioConfig}, {"channelsU1", show.device.channelsU1},
                       {"channelsU2", show.device.channelsU2}, {"defaultScene", show.device.defaultScene}};
    QJsonArray scenes;
    for (const ShowScene& scene : show.scenes) {
        QJsonObject triggers{{"button", scene.header.button}, {"contact", scene.header.contact}, {"remote", scene.header.remote},
                             {"dmxInChannel", scene.header.dmxInChannel}, {"dmxInLevel", scene.header.dmxInLevel}};
        QJsonArray steps;
        for (const lxStep& step : scene.steps) {
            int used = 0;
            int last = 0;
            for (int c = 0; c < lxStepChannelCount; ++c) {
                if (step.channels[c] != 0) {
                    ++used;
                    last = c + 1;
                }
            }
            QJsonValue levels;
            // Sparse levels read best as "channel": level; dense ones as a list (and build far faster).
            if (used * 4 <= last) {
                QJsonObject map;
                for (int c = 0; c < lxStepChannelCount; ++c) {
                    if (step.channels[c] != 0)
                        map.insert(QString::number(c + 1), step.channels[c]);
                }
                levels = map;
            } else {
                QJsonArray list;
                for (int c = 0; c < last; ++c)
                    list.append(step.channels[c]);
                levels = list;
            }
            // A negative time, stored through the API, plays as 0 and is written as 0: what is written always reads back.
            steps.append(QJsonObject{{"fadeMs", std::max(step.paramA, 0)}, {"holdMs", std::max(step.paramB, 0)}, {"levels", levels}});
        }
        QJsonObject entry{{"triggers", triggers}, {"steps", steps}};
        // The scene's own two values are reserved; written only when a show carries them.
        if (scene.header.paramA != 0 || scene.header.paramB != 0) {
            entry.insert(QStringLiteral("paramA"), scene.header.paramA);
            entry.insert(QStringLiteral("paramB"), scene.header.paramB);
        }
        scenes.append(entry);
    }
    return QJsonObject{{"format", QLatin1String(formatName)}, {"version", formatVersion}, {"device", device}, {"scenes", scenes}};
}

bool readShowJson(const QByteArray& text, Show& show, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = at(placeAtOffset(text, parseError.offset)) + QStringLiteral("not JSON: %1").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("line 1, column 1: not a show: the top level must be an object");
        return false;
    }
    JsonPlaces places(text);
    Problem problem;
    TextPlace place;
    if (!places.scan(problem, place)) {
        error = at(place) + sentence(problem);
        return false;
    }
    if (!readShow(document.object(), show, problem)) {
        error = at(places.placeOf(problem.path, problem.aboutTheKey)) + sentence(problem);
        return false;
    }
    return true;
}

bool readShowJson(const QJsonObject& root, Show& show, QString& error)
{
    Problem problem;
    if (!readShow(root, show, problem)) {
        error = sentence(problem);
        return false;
    }
    return true;
}

} // namespace orvelan::protocol
