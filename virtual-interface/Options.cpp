// No option carries the access key: a key on the command line would show in the process list.
#include "Options.h"

#include "protocol/Protocol.h"
#include "rdm/VirtualFixtures.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

namespace orvelan {

// Splits at the last colon. Without one, port is left as the caller set it, so a caller puts its
// default there first. With one, the text after it must be a port from 1 to 65535. An empty host
// is refused in either form.
bool splitHostPort(const QString& text, QString& host, quint16& port)
{
    const auto colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        host = text;
        return !host.isEmpty();
    }
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // Checked while still a uint: narrowed first, 70000 would pass as port 4464.
    if (!ok || value == 0 || value > 65535)
        return false;
    // Both outputs are written before the last test, so ":6454" returns false but has already
    // changed port. Callers must not use host or port after a false.
    host = text.left(colon);
    port = quint16(value);
    return !host.isEmpty();
}

// Turns a typed command into a letter and a number: " C12 " gives 'c' and 12, "stop" gives 's' and
// 0. Trimming and lower-casing come first, so the pattern need only know the plain form. When it
// returns false, kind and number may have been written all the same, as for "b300".
bool parseTriggerCommand(const QString& text, char& kind, int& number)
{
    const QString command = text.trimmed().toLower();
    if (command == QLatin1String("stop")) {
        kind = 's';
        number = 0;
        return true;
    }
    // Static, so that the pattern is built once for all calls. Three digits at most keep toInt
    // from overflowing; they still let through 0 and 256 to 999, which the range test at the end
    // refuses.
    static const QRegularExpression pattern(QStringLiteral("^([bcr])(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(command);
    if (!match.hasMatch())
        return false;
    kind = match.captured(1).at(0).toLatin1();
    number = match.captured(2).toInt();
    return number >= 1 && number <= 255;
}

// Only puts the path together; it creates and checks nothing. The instance name goes into the file
// name, so "stage" keeps its memory in virtual-interface-stage.state, apart from the unnamed
// instance's virtual-interface.state.
QString defaultStateFile(const QString& instance)
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    // qgetenv gives an empty result for a variable that is unset as well as for one set to
    // nothing, so both fall back to the home directory.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + (instance.isEmpty() ? QStringLiteral("/orvelan/virtual-interface.state")
                                      : QStringLiteral("/orvelan/virtual-interface-%1.state").arg(instance));
}

// The name becomes part of a file name in defaultStateFile, so the pattern admits neither a slash
// nor a dot, which could lead the path elsewhere. One first character and up to 31 more make the
// limit of 32; an empty name does not match.
bool validInstanceName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,31}$"));
    return pattern.match(name).hasMatch();
}

// Declares the options, parses the arguments, then checks the values one by one into
// result.options. The first bad value ends it: the error is returned in a fresh ParseResult, so
// the options filled in so far are dropped and the caller sees one message at a time. It opens no
// file, socket or device, so a path or host name that passes here may still fail when it is used.
ParseResult parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "An emulated Orvelan DMX512 interface: it answers the demo application over a local socket (its USB side) "
        "and UDP (its Ethernet side), keeps its key, timings and show in a state file, and shows what it outputs."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption name(QStringLiteral("name"),
        QStringLiteral("Instance name, for several virtual interfaces on one machine: it names the USB socket "
                       "(virtual-interface-NAME.socket), the default state file and what its outputs call it."), QStringLiteral("NAME"));
    // The default is given as text, so value() returns it when the option is absent and it goes
    // through the same check as a typed value. The options declared with such a default are read
    // further down without asking isSet first.
    const QCommandLineOption universes(QStringLiteral("universes"), QStringLiteral("DMX ports of the interface, 1 or 2 (default 2)."), QStringLiteral("1|2"), QStringLiteral("2"));
    const QCommandLineOption firmware(QStringLiteral("firmware"), QStringLiteral("Firmware version it reports (default 1.0.0.0)."), QStringLiteral("A.B.C.D"), QStringLiteral("1.0.0.0"));
    // The default is written as a user reads it: this text ends up in the man page, built on another machine.
    const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("File that keeps its memory (default: virtual-interface.state in "
                                                                           "~/.local/state/orvelan, or in $XDG_STATE_HOME/orvelan when that is set)."), QStringLiteral("FILE"));
    const QCommandLineOption factoryReset(QStringLiteral("factory-reset"),
        QStringLiteral("Put the state file back to factory state (the empty key, default DMX timings, no show, no paired "
                       "host: each is revoked; the serial stays) and stop: the way back in when the key is forgotten. Stop "
                       "the running virtual interface first."));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and UDP port of its Ethernet side (default 0.0.0.0:%1).").arg(protocol::udpPort), QStringLiteral("ADDRESS[:PORT]"));
    const QCommandLineOption noUsb(QStringLiteral("no-usb"), QStringLiteral("Offer no USB side (local socket)."));
    const QCommandLineOption noEthernet(QStringLiteral("no-ethernet"), QStringLiteral("Offer no Ethernet side (UDP)."));
    const QCommandLineOption artNet(QStringLiteral("artnet"), QStringLiteral("Also send its output as Art-Net ArtDmx to HOST (port 6454 unless given)."), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption sacn(QStringLiteral("sacn"),
        QStringLiteral("Also send its output as sACN (E1.31): universe 1 as sACN UNIVERSE, universe 2 as UNIVERSE2 (1-63999), "
                       "multicast through the network interface of --listen's address."), QStringLiteral("UNIVERSE[,UNIVERSE2]"));
    const QCommandLineOption sacnUnicast(QStringLiteral("sacn-unicast"), QStringLiteral("Send sACN to HOST (port 5568 unless given) instead of multicast."), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption sacnPriority(QStringLiteral("sacn-priority"), QStringLiteral("sACN priority, 0-200 (default 100)."), QStringLiteral("PRIORITY"), QStringLiteral("100"));
    const QCommandLineOption usbPro(QStringLiteral("usb-pro"), QStringLiteral("Also drive a USB Pro DMX widget at this serial port with universe 1; reopened when it comes back."), QStringLiteral("DEVICE"));
    const QCommandLineOption ola(QStringLiteral("ola"), QStringLiteral("Also send its output through a running olad: universe 1 as OLA UNIVERSE, universe 2 as UNIVERSE2."), QStringLiteral("UNIVERSE[,UNIVERSE2]"));
    // The limit in the help text and the one checked below are both VirtualFixtures::maxFixtures,
    // so that a change of it reaches both.
    const QCommandLineOption rdmFixtures(QStringLiteral("rdm-fixtures"),
        QStringLiteral("Put N virtual RDM responders (1-%1) on universe 1's line, for trying RDM without hardware: "
                       "discovery, DEVICE_INFO, start address, identify, label and personalities; each takes its slots "
                       "from universe 1. They are universe 1's RDM line whatever else it drives.").arg(VirtualFixtures::maxFixtures),
        QStringLiteral("N"));
    // The key is no longer stretched; the option stays accepted and ignored, so that a service's options written for an
    // earlier version still start it.
    QCommandLineOption keyStretch(QStringLiteral("key-stretch"), QStringLiteral("No longer used."), QStringLiteral("PASSES,KIB"));
    // Must come before addOptions, which takes a copy: a flag set later would not reach the
    // parser. This is also why keyStretch is not const.
    keyStretch.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption hostTimeout(QStringLiteral("host-timeout"),
        QStringLiteral("An Ethernet host silent this long loses its session, and the show takes the output back (0: never)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption drop(QStringLiteral("drop"), QStringLiteral("Fault injection: drop this share of incoming datagrams (0-100)."), QStringLiteral("PERCENT"), QStringLiteral("0"));
    const QCommandLineOption dropSeed(QStringLiteral("drop-seed"),
        QStringLiteral("Draw --drop's losses from this seed (0-4294967295): the same datagrams in the same order lose the same ones."),
        QStringLiteral("SEED"));
    const QCommandLineOption counters(QStringLiteral("counters"),
        QStringLiteral("Keep its counters in FILE, rewritten whole at the end of each session and on exit: live frames taken "
                       "in all and in each of the last sessions, datagrams dropped by --drop and strangers' datagrams dropped "
                       "beyond their share, for a program to read."),
        QStringLiteral("FILE"));
    const QCommandLineOption trigger(QStringLiteral("trigger"), QStringLiteral("Trigger at start, as typed at its terminal: b3 (button 3), c12 (contact 12), r1 (remote 1) or stop. May be repeated."), QStringLiteral("COMMAND"));
    const QCommandLineOption dmxIn(QStringLiteral("dmx-in"), QStringLiteral("Feed universe 2, when it is an input, from Art-Net of this port-address (0-32767)."), QStringLiteral("PORT-ADDRESS"));
    const QCommandLineOption dmxInListen(QStringLiteral("dmx-in-listen"), QStringLiteral("Where to receive that Art-Net (default 0.0.0.0:6454)."), QStringLiteral("ADDRESS[:PORT]"));
    // An option missing from this list is unknown to the parser, and its use on the command line
    // is then an error, so a new option has to be added here as well as declared.
    parser.addOptions({name, universes, firmware, state, factoryReset, listen, noUsb, noEthernet, artNet, sacn, sacnUnicast, sacnPriority, usbPro, ola, rdmFixtures, keyStretch, hostTimeout, drop, dropSeed,
                       counters, trigger, dmxIn, dmxInListen});

    ParseResult result;
    // parse() only reports, whereas process() would print and end the program itself; here the
    // outcome goes back to the caller. Unknown options and missing values are caught at this
    // point, even when --help is given too.
    if (!parser.parse(arguments)) {
        result.outcome = ParseResult::Error;
        result.message = parser.errorText();
        return result;
    }
    // Asked before the values are checked, so "--help --universes 9" still shows the help. Help
    // also wins over --version when both are given.
    if (parser.isSet(help)) {
        result.outcome = ParseResult::ShowHelp;
        result.message = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = ParseResult::ShowVersion;
        return result;
    }
    // No option takes a bare word, so one is most likely a slip, such as a value after a flag that
    // takes none; refusing it keeps it from being silently ignored.
    if (!parser.positionalArguments().isEmpty())
        return {ParseResult::Error, QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()), {}};

    // A reference into result: what is written through it is what the last line returns.
    Options& options = result.options;
    options.name = parser.value(name);
    // Tested only when given, since without --name the value is empty, which means the unnamed
    // instance; an explicit empty name is refused.
    if (parser.isSet(name) && !validInstanceName(options.name))
        return {ParseResult::Error, QStringLiteral("--name takes 1 to 32 letters, digits, - and _, starting with a letter or digit"), {}};
    const QString universeText = parser.value(universes);
    // Compared as text, so "02" or "+1" is refused too, and the toInt below cannot fail.
    if (universeText != QLatin1String("1") && universeText != QLatin1String("2"))
        return {ParseResult::Error, QStringLiteral("--universes takes 1 or 2, not %1").arg(universeText), {}};
    options.universes = universeText.toInt();

    const QRegularExpression versionPattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = versionPattern.match(parser.value(firmware));
    if (!match.hasMatch())
        return {ParseResult::Error, QStringLiteral("--firmware takes four numbers 0-255 such as 1.0.12.255"), {}};
    quint8 parts[4];
    for (int i = 0; i < 4; ++i) {
        const int part = match.captured(i + 1).toInt();
        if (part > 255)
            return {ParseResult::Error, QStringLiteral("--firmware takes four numbers 0-255 such as 1.0.12.255"), {}};
        parts[i] = quint8(part);
    }
    options.firmware = {parts[0], parts[1], parts[2], parts[3]};

    // The default path is built from the name, so this has to stay after the check of --name. A
    // path given with --state is taken as it is, and the name then plays no part in it.
    options.stateFile = parser.isSet(state) ? parser.value(state) : defaultStateFile(options.name);
    options.factoryReset = parser.isSet(factoryReset);
    options.listenPort = protocol::udpPort;
    if (parser.isSet(listen)) {
        QString host;
        // The order matters: host is filled by the split before setAddress reads it, and the
        // protocol is asked of the address just set. setAddress takes a literal address and looks
        // up no name, so "localhost" is refused; the last test turns away IPv6.
        if (!splitHostPort(parser.value(listen), host, options.listenPort) || !options.listenAddress.setAddress(host)
            || options.listenAddress.protocol() != QAbstractSocket::IPv4Protocol)
            return {ParseResult::Error, QStringLiteral("--listen takes an IPv4 address and an optional port, such as 127.0.0.1:%1").arg(protocol::udpPort), {}};
    }
    options.usb = !parser.isSet(noUsb);
    options.ethernet = !parser.isSet(noEthernet);
    if (!options.usb && !options.ethernet)
        return {ParseResult::Error, QStringLiteral("--no-usb and --no-ethernet together leave no way to reach it"), {}};
    // Unlike --listen, the host is kept as text, so a name is accepted here and not looked up.
    // Without a port in the text, artNetPort keeps the value that Options starts with.
    if (parser.isSet(artNet) && !splitHostPort(parser.value(artNet), options.artNetHost, options.artNetPort))
        return {ParseResult::Error, QStringLiteral("--artnet takes a host and an optional port, such as 127.0.0.1:6454"), {}};
    // Shared by the number conversions below; each one sets it anew before it is tested.
    bool ok = false;
    // Two universes at most, comma-separated, within the given bounds.
    const auto universePair = [](const QString& text, int lowest, int highest, std::array<int, 2>& out) {
        // Empty parts are kept, so "5," gives "5" and an empty text, which toInt then refuses.
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.isEmpty() || parts.size() > 2)
            return false;
        // With one number only out[0] is written and out[1] keeps what Options starts with: "5"
        // sets the first alone, "5, 7" sets both, the space being trimmed. Two equal numbers are
        // accepted.
        for (int k = 0; k < parts.size(); ++k) {
            bool valid = false;
            out[size_t(k)] = parts.at(k).trimmed().toInt(&valid);
            if (!valid || out[size_t(k)] < lowest || out[size_t(k)] > highest)
                return false;
        }
        return true;
    };
    if (parser.isSet(sacn) && !universePair(parser.value(sacn), 1, 63999, options.sacnUniverses))
        return {ParseResult::Error, QStringLiteral("--sacn takes one or two sACN universes from 1 to 63999"), {}};
    if (parser.isSet(sacnUnicast)) {
        // Set first for the same reason as the listening port: a host without a port must find the
        // default already there.
        options.sacnUnicastPort = 5568;
        if (!splitHostPort(parser.value(sacnUnicast), options.sacnUnicastHost, options.sacnUnicastPort))
            return {ParseResult::Error, QStringLiteral("--sacn-unicast takes HOST[:PORT]"), {}};
    }
    options.sacnPriority = parser.value(sacnPriority).toInt(&ok);
    if (!ok || options.sacnPriority < 0 || options.sacnPriority > 200)
        return {ParseResult::Error, QStringLiteral("--sacn-priority takes 0 to 200"), {}};
    options.usbProDevice = parser.value(usbPro);
    // The upper bound is the largest int, so only the lower one can refuse a number that toInt has
    // accepted; anything larger already fails in the conversion.
    if (parser.isSet(ola) && !universePair(parser.value(ola), 0, 0x7fffffff, options.olaUniverses))
        return {ParseResult::Error, QStringLiteral("--ola takes one or two OLA universes"), {}};
    if (parser.isSet(rdmFixtures)) {
        // This option has no default, so its value is read only when it is given: converting the
        // empty text of an absent one would fail and refuse every start without it.
        options.rdmFixtures = parser.value(rdmFixtures).toInt(&ok);
        if (!ok || options.rdmFixtures < 1 || options.rdmFixtures > VirtualFixtures::maxFixtures)
            return {ParseResult::Error, QStringLiteral("--rdm-fixtures takes 1 to %1 fixtures").arg(VirtualFixtures::maxFixtures), {}};
    }
    // The value is in whole seconds, and 86400 is one day. 0 lies within the range on purpose, as
    // it stands for no timeout rather than for an immediate one.
    options.hostTimeoutSeconds = parser.value(hostTimeout).toInt(&ok);
    if (!ok || options.hostTimeoutSeconds < 0 || options.hostTimeoutSeconds > 86400)
        return {ParseResult::Error, QStringLiteral("--host-timeout takes seconds from 0 (never) to 86400"), {}};
    options.countersFile = parser.value(counters);
    // Read as a double, so a share below one percent, such as 0.5, can be asked for.
    options.dropPercent = parser.value(drop).toDouble(&ok);
    if (!ok || options.dropPercent < 0 || options.dropPercent > 100)
        return {ParseResult::Error, QStringLiteral("--drop takes a percentage from 0 to 100"), {}};
    if (parser.isSet(dropSeed)) {
        // The conversion is the range check: toUInt fails for a negative number and for anything
        // above 4294967295, so no bounds are compared here.
        options.dropSeed = parser.value(dropSeed).toUInt(&ok);
        if (!ok)
            return {ParseResult::Error, QStringLiteral("--drop-seed takes a number from 0 to 4294967295"), {}};
    }
    // The option may be repeated, and values() returns each occurrence in the order typed.
    // parseTriggerCommand serves only as a check here: kind and number are dropped, and the
    // command is stored as text, trimmed and in lower case, so "B3 " is kept as "b3".
    for (const QString& command : parser.values(trigger)) {
        char kind = 0;
        int number = 0;
        if (!parseTriggerCommand(command, kind, number))
            return {ParseResult::Error, QStringLiteral("--trigger takes b1-b255, c1-c255, r1-r255 or stop, not %1").arg(command), {}};
        options.triggers.append(command.trimmed().toLower());
    }
    if (parser.isSet(dmxIn)) {
        // Held in a local until it has passed the check. An Art-Net port-address has 15 bits,
        // hence 32767 as the highest.
        const int portAddress = parser.value(dmxIn).toInt(&ok);
        if (!ok || portAddress < 0 || portAddress > 32767)
            return {ParseResult::Error, QStringLiteral("--dmx-in takes an Art-Net port-address from 0 to 32767"), {}};
        options.dmxInPortAddress = portAddress;
    }
    if (parser.isSet(dmxInListen)) {
        // Checked in the same order as --listen and with the same demand for a literal IPv4
        // address. It does not depend on --dmx-in: given alone, it is checked and stored all the
        // same.
        QString host;
        if (!splitHostPort(parser.value(dmxInListen), host, options.dmxInPort) || !options.dmxInAddress.setAddress(host)
            || options.dmxInAddress.protocol() != QAbstractSocket::IPv4Protocol)
            return {ParseResult::Error, QStringLiteral("--dmx-in-listen takes an IPv4 address and an optional port"), {}};
    }
    return result;
}

} // namespace orvelan
