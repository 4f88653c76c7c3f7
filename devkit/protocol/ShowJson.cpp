// Checked as strictly as an upload: a value out of range is an error that says where, never a silent clamp.
#include "ShowJson.h"

#include "Protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace orvelan::protocol {

namespace {

// Converts a Show to JSON and back. Writing builds a JSON object and prints it; reading parses the
// text, checks format and version, then walks device, scenes and steps into a local Show.
// FieldReader and readLevels share the caller's error string and stop at the first problem, which
// they name by place. The caller's show is replaced only after the last check, so a failed read
// leaves it as it was.
constexpr int formatVersion = 1;
const char* const formatName = "orvelan-show";

// Reads integer fields of one object, naming the place of the first problem.
class FieldReader
{
public:
    // Keeps references to the object and the error text, so both must outlive the reader: pass a
    // named QJsonObject, never a temporary. The place is copied.
    FieldReader(const QJsonObject& source, const QString& where, QString& errorText)
        : object(source)
        , place(where)
        , error(errorText)
    {
    }

    // A missing field is 0; anything else must be a whole number within the bounds.
    bool number(const char* name, qint64 lowest, qint64 highest, qint64& value)
    {
        const QJsonValue field = object.value(QLatin1String(name));
        value = 0;
        if (field.isUndefined() || field.isNull())
            return true;
        const double number = field.toDouble();
        if (!field.isDouble() || number != double(qint64(number)) || number < double(lowest) || number > double(highest)) {
            // The place already ends in a colon and a space, giving for example "device: ioConfig:
            // must be a whole number from 0 to 2".
            error = QStringLiteral("%1%2: must be a whole number from %3 to %4").arg(place, QLatin1String(name)).arg(lowest).arg(highest);
            return false;
        }
        value = qint64(number);
        return true;
    }

private:
    const QJsonObject& object;
    QString place;
    QString& error;
};

// Takes levels in either form that showJsonObject writes: a list, where the first entry is channel
// 1, or an object keyed by channel number. On failure the step may be partly filled, so the caller
// must drop it.
bool readLevels(const QJsonValue& value, const QString& where, lxStep& step, QString& error)
{
    // Cleared first, because both forms may leave channels out and those must read as 0.
    std::fill(std::begin(step.channels), std::end(step.channels), 0);
    if (value.isUndefined() || value.isNull())
        return true;
    // Shared by both forms. It indexes the step with channel - 1 and does not check the range
    // itself, so each caller makes sure of 1 to lxStepChannelCount beforehand.
    const auto level = [&](const QJsonValue& entry, int channel) {
        const double number = entry.toDouble(-1);
        if (!entry.isDouble() || number != double(int(number)) || number < 0 || number > 255) {
            error = QStringLiteral("%1levels: channel %2 must be a level from 0 to 255").arg(where).arg(channel);
            return false;
        }
        step.channels[channel - 1] = quint8(number);
        return true;
    };
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        // Tested before the loop, since k + 1 must not pass the step's last channel. A shorter
        // list is fine.
        if (list.size() > lxStepChannelCount) {
            error = QStringLiteral("%1levels: %2 levels, more than the %3 channels of a step").arg(where).arg(list.size()).arg(lxStepChannelCount);
            return false;
        }
        for (int k = 0; k < list.size(); ++k) {
            if (!level(list.at(k), k + 1))
                return false;
        }
        return true;
    }
    if (!value.isObject()) {
        error = QStringLiteral("%1levels: must be a list of levels or an object of \"channel\": level").arg(where);
        return false;
    }
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool numbered = false;
        // Keys are text, so "12" becomes channel 12, while "abc" leaves numbered false and is
        // refused.
        const int channel = it.key().toInt(&numbered);
        if (!numbered || channel < 1 || channel > lxStepChannelCount) {
            error = QStringLiteral("%1levels: channel %2 is not a channel from 1 to %3").arg(where, it.key()).arg(lxStepChannelCount);
            return false;
        }
        if (!level(it.value(), channel))
            return false;
    }
    return true;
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
            // used counts the channels that are not 0; last is the number, from 1, of the highest
            // such channel. Together they decide the form of the levels.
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
                // With only channels 1 and 100 set, used is 2 and last is 100: 8 <= 100, so an
                // object is written. With channels 1 to 4 set, 16 > 4 gives a list. A step with
                // all channels at 0 gives 0 <= 0 and an empty object, which readLevels turns back
                // into zeros.
                QJsonObject map;
                for (int c = 0; c < lxStepChannelCount; ++c) {
                    if (step.channels[c] != 0)
                        map.insert(QString::number(c + 1), step.channels[c]);
                }
                levels = map;
            } else {
                QJsonArray list;
                // Stops at the last channel in use; the reader fills the rest with 0.
                for (int c = 0; c < last; ++c)
                    list.append(step.channels[c]);
                levels = list;
            }
            steps.append(QJsonObject{{"fadeMs", step.paramA}, {"holdMs", step.paramB}, {"levels", levels}});
        }
        QJsonObject entry{{"triggers", triggers}, {"steps", steps}};
        // The scene's own two values are reserved; written only when a show carries them.
        if (scene.header.paramA != 0 || scene.header.paramB != 0) {
            // Leaving these out loses nothing, as the reader takes a missing field for 0.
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
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Two failures meet here: text that does not parse, and valid JSON whose top level is
        // something else, such as a list.
        error = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
            : QStringLiteral("not a show: the top level must be an object");
        return false;
    }
    return readShowJson(document.object(), show, error);
}

bool readShowJson(const QJsonObject& root, Show& show, QString& error)
{
    // A version that is missing or not a number becomes -1, which can't equal formatVersion.
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(formatName)
        || root.value(QStringLiteral("version")).toInt(-1) != formatVersion) {
        error = QStringLiteral("not a show: \"format\" must be \"%1\" and \"version\" %2").arg(QLatin1String(formatName)).arg(formatVersion);
        return false;
    }
    Show read;
    // Read before the device, because the number of scenes bounds defaultScene. Missing scenes
    // make a show with none; scenes of another type are refused below.
    const QJsonArray scenes = root.value(QStringLiteral("scenes")).toArray();
    if (!root.value(QStringLiteral("scenes")).isArray() && !root.value(QStringLiteral("scenes")).isUndefined()) {
        error = QStringLiteral("scenes: must be a list");
        return false;
    }
    // A missing device gives an empty object, and so 0 in all four fields.
    const QJsonObject device = root.value(QStringLiteral("device")).toObject();
    qint64 values[4];
    FieldReader deviceFields(device, QStringLiteral("device: "), error);
    // defaultScene may be 0 or the number of a scene counted from 1: with 3 scenes, 0 to 3 pass.
    if (!deviceFields.number("ioConfig", 0, 2, values[0]) || !deviceFields.number("channelsU1", 0, universeSize, values[1])
        || !deviceFields.number("channelsU2", 0, universeSize, values[2])
        || !deviceFields.number("defaultScene", 0, scenes.size(), values[3]))
        return false;
    // The initializer follows the order of the struct's fields, not the order of reading, so the
    // indexes are out of sequence on purpose: ioConfig is values[0] but comes third.
    read.device = {qint32(values[1]), qint32(values[2]), quint8(values[0]), quint8(values[3])};

    for (int n = 0; n < scenes.size(); ++n) {
        const QString sceneWhere = QStringLiteral("scene %1: ").arg(n + 1);
        if (!scenes.at(n).isObject()) {
            error = sceneWhere + QStringLiteral("must be an object");
            return false;
        }
        const QJsonObject scene = scenes.at(n).toObject();
        ShowScene entry;
        const QJsonObject triggers = scene.value(QStringLiteral("triggers")).toObject();
        FieldReader triggerFields(triggers, sceneWhere + QStringLiteral("triggers: "), error);
        qint64 trigger[5];
        // The order must match the header initializer below, which takes the triggers by index.
        const char* const names[5] = {"button", "contact", "remote", "dmxInChannel", "dmxInLevel"};
        for (int k = 0; k < 5; ++k) {
            // The bound of 255 is what lets the casts to quint8 below keep the value whole.
            if (!triggerFields.number(names[k], 0, 255, trigger[k]))
                return false;
        }
        FieldReader sceneFields(scene, sceneWhere, error);
        qint64 paramA = 0;
        qint64 paramB = 0;
        if (!sceneFields.number("paramA", INT32_MIN, INT32_MAX, paramA) || !sceneFields.number("paramB", INT32_MIN, INT32_MAX, paramB))
            return false;
        entry.header = {qint32(paramA), qint32(paramB), quint8(trigger[0]), quint8(trigger[1]), quint8(trigger[2]),
                        quint8(trigger[3]), quint8(trigger[4])};
        const QJsonArray steps = scene.value(QStringLiteral("steps")).toArray();
        for (int s = 0; s < steps.size(); ++s) {
            // Dropping the closing colon and space turns "scene 2: " into "scene 2, step 3: " for
            // the third step.
            const QString stepWhere = sceneWhere.chopped(2) + QStringLiteral(", step %1: ").arg(s + 1);
            if (!steps.at(s).isObject()) {
                error = stepWhere + QStringLiteral("must be an object");
                return false;
            }
            const QJsonObject stepObject = steps.at(s).toObject();
            lxStep step{};
            FieldReader stepFields(stepObject, stepWhere, error);
            qint64 fade = 0;
            qint64 hold = 0;
            // Negative times count as 0 on an interface; they are kept as written.
            if (!stepFields.number("fadeMs", INT32_MIN, INT32_MAX, fade) || !stepFields.number("holdMs", INT32_MIN, INT32_MAX, hold)
                || !readLevels(stepObject.value(QStringLiteral("levels")), stepWhere, step, error))
                return false;
            // paramA holds the fade and paramB the hold, the same pairing showJsonObject writes.
            step.paramA = qint32(fade);
            step.paramB = qint32(hold);
            entry.steps.push_back(step);
        }
        read.scenes.push_back(std::move(entry));
    }
    // The step limit is for the whole show, not for one scene, so it is tested once all scenes are
    // in. Reaching a limit exactly is allowed.
    if (int(read.scenes.size()) > maxScenes || stepCount(read) > maxSteps) {
        error = QStringLiteral("%1 scenes and %2 steps: an interface stores %3 scenes and %4 steps at most")
                    .arg(read.scenes.size()).arg(stepCount(read)).arg(maxScenes).arg(maxSteps);
        return false;
    }
    // The only place where the caller's show is written.
    show = std::move(read);
    return true;
}

} // namespace orvelan::protocol
