// One table of names, so that what get and set accept and what supported_parameters prints agree.
#include "RdmParameters.h"

#include "orvelan/Rdm.h"

#include <QRegularExpression>

namespace cli {

namespace {

using namespace orvelan::rdmParameter;

// Both parsing and printing walk this table from the top and take the first match. Names must stay
// in lower case, because parseRdmParameter lowers its input before comparing.
constexpr RdmParameterName named[] = {
    {"supported_parameters", supportedParameters, RdmValueKind::ParameterList},
    {"device_info", deviceInfo, RdmValueKind::DeviceInfo},
    {"device_model_description", deviceModelDescription, RdmValueKind::Bytes},
    {"manufacturer_label", manufacturerLabel, RdmValueKind::Bytes},
    {"device_label", deviceLabel, RdmValueKind::Label},
    {"software_version_label", softwareVersionLabel, RdmValueKind::ReadOnlyLabel},
    {"dmx_personality", dmxPersonality, RdmValueKind::Personality},
    {"dmx_personality_description", dmxPersonalityDescription, RdmValueKind::PersonalityDescription},
    {"dmx_start_address", dmxStartAddress, RdmValueKind::Address},
    {"identify_device", identifyDevice, RdmValueKind::OnOff},
};

} // namespace

// Tries the text as a name first, then as a number. On false, the caller's parameter is left
// untouched.
bool parseRdmParameter(const QString& text, RdmParameterName& parameter)
{
    const QString lower = text.toLower();
    for (const RdmParameterName& entry : named) {
        if (lower == QLatin1String(entry.name)) {
            parameter = entry;
            return true;
        }
    }
    bool ok = false;
    // The text is already lowered, so "0X00F0" works too. Without the prefix the base is fixed at
    // 10, so "0240" is 240 and not octal.
    const uint number = lower.startsWith(QLatin1String("0x")) ? lower.mid(2).toUInt(&ok, 16) : lower.toUInt(&ok, 10);
    // Checked before the narrowing below, where 65536 would wrap to 0.
    if (!ok || number > 0xffff)
        return false;
    // A number the table knows gets its typed kind, so "240" and "0x00f0" give the same entry.
    for (const RdmParameterName& entry : named) {
        if (entry.number == number) {
            parameter = entry;
            return true;
        }
    }
    // The name is null here, so test it before use; rdmParameterText gives a printable form from
    // the number.
    parameter = {nullptr, std::uint16_t(number), RdmValueKind::Bytes};
    return true;
}

QString rdmParameterText(std::uint16_t number)
{
    for (const RdmParameterName& entry : named) {
        if (entry.number == number)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("0x%1").arg(number, 4, 16, QLatin1Char('0'));
}

// Separators are dropped wherever they stand, so "0 011" reads as 00 11. Empty text succeeds with
// no bytes; a failure leaves data as it was.
bool parseHexBytes(const QString& text, std::vector<std::uint8_t>& data)
{
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    // Whole pairs only, so "001" is refused. This has to come before fromHex, which skips
    // characters that are not hex instead of reporting them.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    if (!hex.match(digits).hasMatch())
        return false;
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    data.assign(bytes.begin(), bytes.end());
    return true;
}

QString hexText(const std::vector<std::uint8_t>& data)
{
    QStringList bytes;
    for (const std::uint8_t byte : data)
        bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(' '));
}

} // namespace cli
