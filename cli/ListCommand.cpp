// orvelan list: the interfaces on USB and on one network, numbered as --index counts them.
#include "Commands.h"

#include "orvelan/Dmx.h"
#include "orvelan/Interfaces.h"

#include <QCommandLineParser>
#include <QJsonArray>

namespace cli {

namespace {

// Turns each interface found into one JSON object and then produces both outputs from those
// objects, so the text and the JSON cannot disagree. The USB list comes first and the network's is
// appended when an address is given. Finding nothing at all is a failure, while an interface that
// does not answer still counts as found.
QJsonObject describe(const orvelan::InterfaceInfo& info)
{
    const bool usb = info.link == orvelan::LinkKind::Usb;
    // A USB endpoint stands alone, but a network one needs its port to be complete, so it becomes
    // address:port.
    const QString at = usb ? QString::fromStdString(info.endpoint) : QStringLiteral("%1:%2").arg(QString::fromStdString(info.endpoint)).arg(info.port);
    QJsonObject entry{{"link", usb ? "usb" : "ethernet"}, {"index", info.index}, {"at", at}};
    // Firmware and universes are added just for an interface that answered. A reader of the JSON
    // can tell the two cases apart by the "answering" key, which is present, as false, only when
    // there was no answer.
    if (info.answering) {
        entry.insert(QStringLiteral("firmware"), QString::fromStdString(orvelan::firmwareVersionText(info.firmware)));
        entry.insert(QStringLiteral("universes"), info.universes);
    } else {
        entry.insert(QStringLiteral("answering"), false);
    }
    return entry;
}

} // namespace

int runList(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the interfaces on USB and, with --ethernet, on that network: how each is reached, its firmware and its universes."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ethernet"), QStringLiteral("Also ask on the network of this local IPv4 address."), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object on standard output.")});
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    // An endpoint that does not answer is listed too: the index stays the one that opens it.
    std::vector<orvelan::InterfaceInfo> found = orvelan::Interfaces::listUsb();
    // Without the option this is empty, and an empty address given on purpose counts the same: USB
    // alone is listed.
    const QString network = parser.value(QStringLiteral("ethernet"));
    if (!network.isEmpty()) {
        std::vector<orvelan::InterfaceInfo> onNetwork;
        // Checked before the network is asked, so that a mistyped address ends as a usage failure
        // with the local addresses listed, not as a network that cannot be reached.
        if (!checkLocalAddress(network, failed))
            return failed.code;
        if (!orvelan::Interfaces::listEthernet(network.toStdString(), onNetwork)) {
            failed = {exitFailure, QStringLiteral("cannot ask the network of %1").arg(network)};
            return failed.code;
        }
        found.insert(found.end(), onNetwork.begin(), onNetwork.end());
    }
    // Tested after both searches, so an empty USB list is no failure as long as the network has an
    // interface.
    if (found.empty()) {
        failed = {exitFailure, network.isEmpty() ? QStringLiteral("no interface found on USB")
                                                 : QStringLiteral("no interface found on USB or on the network of %1").arg(network)};
        return failed.code;
    }
    QJsonArray entries;
    for (const orvelan::InterfaceInfo& info : found)
        entries.append(describe(info));
    if (parser.isSet(QStringLiteral("json"))) {
        printJson({{"interfaces", entries}});
        return 0;
    }
    for (const QJsonValue& value : qAsConst(entries)) {
        const QJsonObject one = value.toObject();
        // The firmware key doubles as the sign of an answer, since describe() inserts it in that
        // case alone.
        const QString what = one.contains(QStringLiteral("firmware"))
            ? QStringLiteral("firmware %1, %2 universe(s)").arg(one.value("firmware").toString()).arg(one.value("universes").toInt())
            : QStringLiteral("not answering");
        print(QStringLiteral("%1 %2 %3 %4").arg(one.value("link").toString()).arg(one.value("index").toInt())
                  .arg(one.value("at").toString(), what));
    }
    return 0;
}

} // namespace cli
