// orvelan pairings: the interfaces this computer is paired with, and forgetting them.
#include "Commands.h"

#include "orvelan/Pairings.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QRegularExpression>

namespace cli {

namespace {

// Lists the stored pairings, or forgets one or all of them, through the library's Pairings calls;
// no interface is opened for this. The words and the --all option together choose the path, and a
// combination that fits none is a usage failure before anything is forgotten. Serial numbers are
// printed by this one function, with zeros in front up to 8 hex digits, so 0x2a reads 0000002a in
// the list and in messages alike.
QString serialText(std::uint32_t serial)
{
    return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0'));
}

int listPairings(bool json)
{
    const std::vector<orvelan::PairingInfo> pairings = orvelan::Pairings::list();
    // JSON comes before the test for an empty list, so a script gets the same object with an empty
    // array instead of a sentence.
    if (json) {
        QJsonArray entries;
        for (const orvelan::PairingInfo& pairing : pairings)
            entries.append(QJsonObject{{"serial", serialText(pairing.serial)},
                                       {"label", QString::fromStdString(pairing.label)},
                                       {"pairedAt", QString::fromStdString(pairing.pairedAt)}});
        printJson({{"directory", QString::fromStdString(orvelan::Pairings::directory())},
                   {"enabled", orvelan::Pairings::enabled()},
                   {"pairings", entries}});
        return 0;
    }
    if (pairings.empty()) {
        // Having no pairings is a normal state and not a failure, so the exit code stays 0.
        print(QStringLiteral("no pairings (kept in %1)").arg(QString::fromStdString(orvelan::Pairings::directory())));
        return 0;
    }
    // Starts at the length of the heading "label", so the column is never narrower than its own
    // title.
    int labelWidth = 5;
    for (const orvelan::PairingInfo& pairing : pairings)
        labelWidth = qMax(labelWidth, int(QString::fromStdString(pairing.label).size()));
    // "serial" and its four spaces take 10 columns: the 8 digits of a serial number and the two
    // spaces after them in each row.
    print(QStringLiteral("serial    %1  paired at (UTC)").arg(QStringLiteral("label").leftJustified(labelWidth)));
    // The three texts go into one arg() call, which fills the places in a single pass; with
    // chained calls, a label that contains %3 would itself be taken for a place to fill.
    for (const orvelan::PairingInfo& pairing : pairings)
        print(QStringLiteral("%1  %2  %3").arg(serialText(pairing.serial),
                                               QString::fromStdString(pairing.label).leftJustified(labelWidth),
                                               QString::fromStdString(pairing.pairedAt)));
    return 0;
}

} // namespace

int runPairings(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "pairings: lists the interfaces this computer is paired with (its first open of an interface pairs them; later "
        "opens prove the pairing and the key together). pairings forget SERIAL: forgets one, so that its next open "
        "uses the key alone and pairs again; pairings forget --all: forgets every one."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("json"), QStringLiteral("pairings: one JSON object on standard output.")});
    parser.addOption({QStringLiteral("all"), QStringLiteral("pairings forget: forget every pairing.")});
    parser.addPositionalArgument(QStringLiteral("forget"), QStringLiteral("Forget a pairing."), QStringLiteral("[forget SERIAL|--all]"));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    const QStringList what = parser.positionalArguments();
    const bool all = parser.isSet(QStringLiteral("all"));
    // A lone --all must not fall into the listing: it goes on to the next test, which refuses it
    // because the word forget is missing.
    if (what.isEmpty() && !all)
        return listPairings(parser.isSet(QStringLiteral("json")));
    // With --all, forget must stand alone; without it, exactly one serial number must follow. So
    // "forget 2a --all" is refused rather than read as either. value(0) gives an empty string when
    // there are no words.
    if (what.value(0) != QLatin1String("forget") || what.size() != (all ? 1 : 2)) {
        failed = {exitUsage, QStringLiteral("say pairings, pairings forget SERIAL or pairings forget --all")};
        return failed.code;
    }
    if (all) {
        // A negative result means failure; zero is a success that had nothing to forget.
        const int forgotten = orvelan::Pairings::forgetAll();
        if (forgotten < 0) {
            failed = {exitFailure, QStringLiteral("cannot forget every pairing in %1").arg(QString::fromStdString(orvelan::Pairings::directory()))};
            return failed.code;
        }
        print(QStringLiteral("forgot %1 pairing(s)").arg(forgotten));
        return 0;
    }
    // As the list prints it (8 hex digits), or with fewer digits or a 0x in front.
    static const QRegularExpression serialPattern(QStringLiteral("^(0x)?[0-9a-fA-F]{1,8}$"));
    const QString serial = what.at(1);
    if (!serialPattern.match(serial).hasMatch()) {
        failed = {exitUsage, QStringLiteral("%1 is not a serial number: give the 8 hex digits orvelan pairings lists").arg(serial)};
        return failed.code;
    }
    // The pattern has let through 8 hex digits at most, so the number fits 32 bits and needs no
    // check of its own. Base 16 also accepts the 0x in front.
    const std::uint32_t number = serial.toUInt(nullptr, 16);
    if (!orvelan::Pairings::forget(number)) {
        failed = {exitFailure, QStringLiteral("cannot forget the pairing with %1").arg(serialText(number))};
        return failed.code;
    }
    return 0;
}

} // namespace cli
