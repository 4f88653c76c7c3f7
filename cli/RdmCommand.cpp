// orvelan rdm: the RDM responders on a universe's line: find them, read and set their parameters, identify one.
#include "Commands.h"
#include "OpenedInterface.h"
#include "RdmParameters.h"

#include "orvelan/Rdm.h"

#include <QCommandLineParser>
#include <QJsonArray>

namespace cli {

namespace {

// What one get or set works on.
struct RdmTarget
{
    // Counts from 0, as the session calls take it. runRdm() subtracts 1 from the option and the
    // output adds it back, so --universe 2 is 1 here and prints as 2.
    int universe = 0;
    orvelan::RdmUid uid;
    // Its number goes on the line and into the names shown; its kind decides in get() and set()
    // which session call is made and how the value is read or written.
    RdmParameterName parameter{};
    // Passed on only by the raw rdmGet and rdmSet calls; the typed session calls take no
    // sub-device.
    std::uint16_t subDevice = 0;
    bool json = false;
};

// A whole number within a range, as a value on the command line gives it.
bool wholeNumber(const QString& text, int lowest, int highest, int& value)
{
    // toInt reads the whole text as decimal, so "12x", "0x10" and an empty text all clear ok.
    // value is written only on success.
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < lowest || number > highest)
        return false;
    value = number;
    return true;
}

// digits is a minimum: hex(42, 4) gives 0x002a, and a value that needs more digits is not cut.
QString hex(unsigned value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Rows of a two-column table, the names padded to one width.
void printTable(const QList<QPair<QString, QString>>& rows)
{
    // Needs a first pass over the rows, because the widest name is known only after the last one;
    // two more columns then separate it from the value.
    int width = 0;
    for (const auto& row : rows)
        width = qMax(width, int(row.first.size()));
    for (const auto& row : rows)
        print(row.first.leftJustified(width + 2) + row.second);
}

// Takes a value in both its forms, and target.json picks one. The JSON form is wrapped with the
// universe, the responder and the parameter, so that an object makes sense on its own; the text is
// the bare value, ready for a script to use.
void printValue(const RdmTarget& target, const QString& text, const QJsonValue& json)
{
    if (target.json)
        printJson({{"universe", target.universe + 1}, {"uid", QString::fromStdString(target.uid.text())},
                   {"parameter", rdmParameterText(target.parameter.number)}, {"value", json}});
    else
        print(text);
}

// Prints what was found even when discovery stops early, and still returns a failure then. A
// caller can thus have a list on standard output together with a nonzero exit code.
int discover(orvelan::Session& session, const OpenedInterface& device, int universe, bool incremental, bool json, Failed& failed)
{
    std::vector<orvelan::RdmUid> found;
    const bool complete = session.discoverRdm(universe, found, incremental ? orvelan::RdmDiscovery::Incremental
                                                                           : orvelan::RdmDiscovery::Full);
    // An incomplete discovery still leaves responders in found that are worth showing. After
    // another failure nothing is printed, since an empty list would look like a line without
    // responders.
    const bool listed = complete || session.lastFailure() == orvelan::Failure::RdmDiscoveryIncomplete;
    if (listed && json) {
        QJsonArray uids;
        for (const orvelan::RdmUid& uid : found)
            uids.append(QString::fromStdString(uid.text()));
        // complete is part of the object, so a reader of the JSON alone can tell a partial list
        // from a full one.
        printJson({{"universe", universe + 1}, {"complete", complete}, {"responders", uids}});
    } else if (listed) {
        // The headings are spaced by hand to fit the rows: a UID such as 7ff0:0000002a takes 13
        // columns and two spaces, and 0x7ff0 with its 8 spaces fills the 14 of "manufacturer" and
        // its gap.
        print(QStringLiteral("UID            manufacturer  device"));
        for (const orvelan::RdmUid& uid : found)
            print(QStringLiteral("%1  %2        %3").arg(QString::fromStdString(uid.text()), hex(uid.manufacturer, 4), hex(uid.device, 8)));
        print(QStringLiteral("%1 responder%2 on universe %3%4").arg(found.size()).arg(found.size() == 1 ? "" : "s")
                  .arg(universe + 1).arg(complete ? QString() : QStringLiteral(" (discovery did not finish)")));
    }
    if (!complete) {
        failed = device.failure(QStringLiteral("cannot discover universe %1").arg(universe + 1));
        return failed.code;
    }
    return 0;
}

// Handles each named kind of parameter completely inside its case, with its own session call and
// its own text and JSON form. The Bytes kind alone leaves the switch, for the raw request at the
// end. DATA errors are found here, with the interface already open but before a request is sent.
int get(orvelan::Session& session, const OpenedInterface& device, const RdmTarget& target, const QString& dataText, Failed& failed)
{
    const int u = target.universe;
    const orvelan::RdmUid& uid = target.uid;
    const QString name = rdmParameterText(target.parameter.number);
    const RdmValueKind kind = target.parameter.kind;
    const bool needsData = kind == RdmValueKind::PersonalityDescription;
    // DATA has a meaning for two kinds: raw bytes, and the description, which needs a
    // personality's number. Elsewhere it is refused, since dropping it silently would hide a
    // mistaken command.
    if (!dataText.isEmpty() && kind != RdmValueKind::Bytes && !needsData) {
        failed = {exitUsage, QStringLiteral("%1 takes no DATA").arg(name)};
        return failed.code;
    }
    // Fills failed from the session's last failure, so it must run straight after the call that
    // failed. It returns the exit code to let a case end in one statement.
    auto cannot = [&] {
        failed = device.failure(QStringLiteral("cannot get %1 from %2").arg(name, QString::fromStdString(uid.text())));
        return failed.code;
    };
    switch (kind) {
    case RdmValueKind::DeviceInfo: {
        orvelan::RdmDeviceInfo info;
        if (!session.rdmDeviceInfo(u, uid, info))
            return cannot();
        // 0xffff stands for a responder without a start address. It reads "none" in the text and
        // null in the JSON, so nobody takes 65535 for a slot.
        const QString address = info.startAddress == 0xffff ? QStringLiteral("none") : QString::number(info.startAddress);
        // The JSON keeps most fields as plain numbers, where the table shows several in hex. The
        // software version is widened to qint64 because a 32-bit value above 2147483647 would not
        // fit an int.
        if (target.json) {
            printValue(target, {}, QJsonObject{{"protocol_version", hex(info.protocolVersion, 4)}, {"model", info.model},
                                               {"product_category", info.productCategory}, {"software_version", qint64(info.softwareVersion)},
                                               {"footprint", info.footprint}, {"personality", info.personality},
                                               {"personalities", info.personalities},
                                               {"start_address", info.startAddress == 0xffff ? QJsonValue() : QJsonValue(info.startAddress)},
                                               {"sub_devices", info.subDevices}, {"sensors", info.sensors}});
            return 0;
        }
        // The protocol version is split into its high and low bytes, so 0x0100 prints as 1.0.
        printTable({{QStringLiteral("UID"), QString::fromStdString(uid.text())},
                    {QStringLiteral("protocol version"), QStringLiteral("%1.%2").arg(info.protocolVersion >> 8).arg(info.protocolVersion & 0xff)},
                    {QStringLiteral("model"), hex(info.model, 4)},
                    {QStringLiteral("product category"), hex(info.productCategory, 4)},
                    {QStringLiteral("software version"), hex(info.softwareVersion, 8)},
                    {QStringLiteral("footprint"), QStringLiteral("%1 slot%2").arg(info.footprint).arg(info.footprint == 1 ? "" : "s")},
                    {QStringLiteral("personality"), QStringLiteral("%1 of %2").arg(info.personality).arg(info.personalities)},
                    {QStringLiteral("start address"), address},
                    {QStringLiteral("sub-devices"), QString::number(info.subDevices)},
                    {QStringLiteral("sensors"), QString::number(info.sensors)}});
        return 0;
    }
    case RdmValueKind::Address: {
        std::uint16_t address = 0;
        if (!session.rdmStartAddress(u, uid, address))
            return cannot();
        // Follows the same rule as device_info: 0xffff is "none" in the text and null in the JSON.
        printValue(target, address == 0xffff ? QStringLiteral("none") : QString::number(address),
                   address == 0xffff ? QJsonValue() : QJsonValue(address));
        return 0;
    }
    case RdmValueKind::OnOff: {
        bool on = false;
        if (!session.rdmIdentify(u, uid, on))
            return cannot();
        printValue(target, on ? QStringLiteral("on") : QStringLiteral("off"), on);
        return 0;
    }
    case RdmValueKind::Label:
    case RdmValueKind::ReadOnlyLabel: {
        std::string label;
        // Both kinds are plain text and differ just in the call that fetches them. They are
        // separate kinds because set() accepts Label and refuses ReadOnlyLabel.
        const bool read = kind == RdmValueKind::Label ? session.rdmDeviceLabel(u, uid, label)
                                                      : session.rdmSoftwareVersionLabel(u, uid, label);
        if (!read)
            return cannot();
        printValue(target, QString::fromStdString(label), QString::fromStdString(label));
        return 0;
    }
    case RdmValueKind::ParameterList: {
        std::vector<std::uint16_t> parameters;
        if (!session.rdmSupportedParameters(u, uid, parameters))
            return cannot();
        // Built in one loop for both outputs: the JSON lists the parameter texts alone, while each
        // text line puts the number in front, ready to be given back to rdm get.
        QJsonArray list;
        QStringList lines;
        for (const std::uint16_t parameter : parameters) {
            list.append(rdmParameterText(parameter));
            lines << QStringLiteral("%1  %2").arg(hex(parameter, 4), rdmParameterText(parameter));
        }
        printValue(target, lines.join(QLatin1Char('\n')), list);
        return 0;
    }
    case RdmValueKind::Personality: {
        orvelan::RdmPersonality personality;
        if (!session.rdmPersonality(u, uid, personality))
            return cannot();
        printValue(target, QStringLiteral("%1 of %2").arg(personality.current).arg(personality.count),
                   QJsonObject{{"current", personality.current}, {"count", personality.count}});
        return 0;
    }
    case RdmValueKind::PersonalityDescription: {
        int which = 0;
        // Also catches missing DATA, which the word count in runRdm() lets through: an empty text
        // is no number, so it ends in this usage failure. The range makes the cast to eight bits
        // below lossless.
        if (!wholeNumber(dataText, 1, 255, which)) {
            failed = {exitUsage, QStringLiteral("%1 takes the personality's number, 1 to 255, as DATA").arg(name)};
            return failed.code;
        }
        orvelan::RdmPersonalityDescription description;
        if (!session.rdmPersonalityDescription(u, uid, std::uint8_t(which), description))
            return cannot();
        printValue(target, QStringLiteral("personality %1: %2 slot%3, %4").arg(which).arg(description.footprint)
                               .arg(description.footprint == 1 ? "" : "s", QString::fromStdString(description.description)),
                   QJsonObject{{"personality", which}, {"footprint", description.footprint},
                               {"description", QString::fromStdString(description.description)}});
        return 0;
    }
    case RdmValueKind::Bytes:
        break;
    }
    std::vector<std::uint8_t> request;
    // An unreadable byte ends the command here, before anything goes out on the line.
    if (!parseHexBytes(dataText, request)) {
        failed = {exitUsage, QStringLiteral("DATA is hex bytes (\"00 11\"), not %1").arg(dataText)};
        return failed.code;
    }
    std::vector<std::uint8_t> data;
    if (!session.rdmGet(u, uid, target.parameter.number, data, request, target.subDevice))
        return cannot();
    // The JSON value drops the spaces between bytes that the text keeps for reading, so 00 11
    // becomes 0011.
    printValue(target, hexText(data), hexText(data).remove(QLatin1Char(' ')));
    return 0;
}

// Reads the value as the parameter's kind asks, makes one session call and reports through done. A
// value that cannot be read is a usage failure (2), a call that fails is exitFailure (1). Success
// prints nothing.
int set(orvelan::Session& session, const OpenedInterface& device, const RdmTarget& target, const QString& value, Failed& failed)
{
    const int u = target.universe;
    const orvelan::RdmUid& uid = target.uid;
    const QString name = rdmParameterText(target.parameter.number);
    // For values refused on the command line's account; it leaves the session's last failure out
    // of the message, because no request failed.
    auto usage = [&](const QString& what) {
        failed = {exitUsage, what};
        return failed.code;
    };
    bool done = false;
    int number = 0;
    switch (target.parameter.kind) {
    case RdmValueKind::Address: {
        // Checked before the cast to 16 bits, which would otherwise wrap: 65537 would turn into
        // address 1.
        if (!wholeNumber(value, 1, 512, number))
            return usage(QStringLiteral("a DMX start address is 1 to 512, not %1").arg(value));
        done = session.setRdmStartAddress(u, uid, std::uint16_t(number));
        break;
    }
    case RdmValueKind::OnOff: {
        // Lowercased so that ON and Off work too; 1 and 0 are accepted as well. Whatever else is
        // given is refused rather than taken for off.
        const QString lower = value.toLower();
        if (lower != QLatin1String("on") && lower != QLatin1String("off") && lower != QLatin1String("1") && lower != QLatin1String("0"))
            return usage(QStringLiteral("identify_device is on or off, not %1").arg(value));
        done = session.setRdmIdentify(u, uid, lower == QLatin1String("on") || lower == QLatin1String("1"));
        break;
    }
    case RdmValueKind::Label:
        done = session.setRdmDeviceLabel(u, uid, value.toStdString());
        // The library judges the text, so a bad label shows up only as a failed call. BadArgument
        // is turned into a usage failure here; other failures fall through to the common message
        // below.
        if (!done && session.lastFailure() == orvelan::Failure::BadArgument)
            return usage(QStringLiteral("a label is up to %1 characters of printable ASCII").arg(orvelan::rdmMaxLabelSize));
        break;
    case RdmValueKind::Personality: {
        if (!wholeNumber(value, 1, 255, number))
            return usage(QStringLiteral("a personality is 1 to 255, not %1").arg(value));
        done = session.setRdmPersonality(u, uid, std::uint8_t(number));
        break;
    }
    case RdmValueKind::Bytes: {
        std::vector<std::uint8_t> data;
        if (!parseHexBytes(value, data))
            return usage(QStringLiteral("VALUE is hex bytes (\"00 11\") for %1, not %2").arg(name, value));
        done = session.rdmSet(u, uid, target.parameter.number, data, target.subDevice);
        break;
    }
    // Takes in the kinds that can only be read: device info, the read-only label, the parameter
    // list and the personality description.
    default:
        return usage(QStringLiteral("%1 cannot be set").arg(name));
    }
    // Shared by all kinds that made a call, so a new case has to set done, or it will be reported
    // as failed.
    if (!done) {
        failed = device.failure(QStringLiteral("cannot set %1 of %2").arg(name, QString::fromStdString(uid.text())));
        return failed.code;
    }
    return 0;
}

} // namespace

// Checks the action, the number of words, the options, the UID and the parameter, in that order,
// before it opens the interface. What is left for get() and set() is the value itself, whose form
// depends on the parameter. identify has no function of its own: it runs as a set of
// identify_device.
int runRdm(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "RDM (ANSI E1.20) through the interface, which is the RDM controller of its lines.\n"
        "  rdm discover                   the responders on the universe's line\n"
        "  rdm get UID PARAMETER [DATA]   a parameter of one responder\n"
        "  rdm set UID PARAMETER VALUE    set a parameter (UID ffff:ffffffff: every responder)\n"
        "  rdm identify UID on|off        make a fixture show itself\n"
        "UID as 7ff0:0000002a. PARAMETER by name (device_info, dmx_start_address, identify_device, device_label,\n"
        "software_version_label, supported_parameters, dmx_personality, dmx_personality_description) or by number\n"
        "(0x00f0). VALUE is typed for the named ones, hex bytes (\"00 11\") for the others; DATA of\n"
        "dmx_personality_description is the personality's number."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("universe"), QStringLiteral("Universe 1 or 2 (default 1)."), QStringLiteral("U"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("sub-device"), QStringLiteral("get and set by number: the sub-device (default 0, the root)."), QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("incremental"), QStringLiteral("discover: keep the responders found before, look for new ones only.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("discover and get: one JSON object on standard output.")});
    parser.addPositionalArgument(QStringLiteral("discover|get|set|identify"), QStringLiteral("What to do."));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    const QStringList words = parser.positionalArguments();
    const QString action = words.value(0);
    // The counts include the action word itself, so get takes 3 words, or 4 with DATA. They also
    // guard the at() calls below, which must not reach past the end of the list.
    static const QHash<QString, QPair<int, int>> counts{{QStringLiteral("discover"), {1, 1}}, {QStringLiteral("get"), {3, 4}},
                                                        {QStringLiteral("set"), {4, 4}}, {QStringLiteral("identify"), {3, 3}}};
    // Has to come before the lookup in the next test: an unknown action would there yield a pair
    // of zeros and a message about the wrong thing.
    if (!counts.contains(action)) {
        failed = {exitUsage, QStringLiteral("say rdm discover, rdm get, rdm set or rdm identify")};
        return failed.code;
    }
    if (words.size() < counts[action].first || words.size() > counts[action].second) {
        failed = {exitUsage, QStringLiteral("see orvelan rdm --help for what rdm %1 takes").arg(action)};
        return failed.code;
    }
    RdmTarget target;
    int universeNumber = 1;
    int subDevice = 0;
    if (!parseNumberOption(parser, QStringLiteral("universe"), 1, 2, universeNumber, failed)
        || !parseNumberOption(parser, QStringLiteral("sub-device"), 0, 0xffff, subDevice, failed))
        return failed.code;
    target.universe = universeNumber - 1;
    // The range checked above ends at 0xffff, so the cast loses nothing.
    target.subDevice = std::uint16_t(subDevice);
    target.json = parser.isSet(QStringLiteral("json"));
    // discover is left out because it has no second word to read. The UID's form is checked here;
    // whether a responder has it shows only when the request is made.
    if (action != QLatin1String("discover") && !orvelan::RdmUid::parse(words.at(1).toStdString(), target.uid)) {
        failed = {exitUsage, QStringLiteral("a UID is written 7ff0:0000002a, not %1").arg(words.at(1))};
        return failed.code;
    }
    // The action already names the parameter, so the third word is the value and must not be read
    // as a parameter name.
    if (action == QLatin1String("identify"))
        parseRdmParameter(QStringLiteral("identify_device"), target.parameter);
    else if (action != QLatin1String("discover") && !parseRdmParameter(words.at(2), target.parameter)) {
        failed = {exitUsage, QStringLiteral("no RDM parameter %1: give a name (see orvelan rdm --help) or a number such as 0x00f0").arg(words.at(2))};
        return failed.code;
    }
    Target interface;
    if (!parseTarget(parser, interface, failed))
        return failed.code;
    // Naming the universe makes opening fail on an interface that lacks it, so --universe 2 on one
    // with a single universe ends before any RDM request.
    OpenedInterface device(interface, target.universe);
    if (!device.ready(failed))
        return failed.code;
    orvelan::Session& session = device.session();
    if (action == QLatin1String("discover"))
        return discover(session, device, target.universe, parser.isSet(QStringLiteral("incremental")), target.json, failed);
    // value(3) is an empty string when DATA was not given, which get() takes as none; at(3) would
    // run past the end of the list.
    if (action == QLatin1String("get"))
        return get(session, device, target, words.value(3), failed);
    // Reached by both set and identify. In "identify UID on" the value is word 2, in "set UID
    // PARAMETER VALUE" it is word 3.
    return set(session, device, target, action == QLatin1String("identify") ? words.at(2) : words.at(3), failed);
}

} // namespace cli
