// The RDM parameters the command knows by name (the names ola_rdm_get uses), and the hex bytes it takes and prints
// for any other.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace cli {

// How the command reads and writes a parameter's value: through the library's typed call, or as bytes.
enum class RdmValueKind { Bytes, DeviceInfo, Address, OnOff, Label, ReadOnlyLabel, ParameterList, Personality, PersonalityDescription };

struct RdmParameterName
{
    const char* name;
    std::uint16_t number;
    RdmValueKind kind;
};

// The parameter a name ("dmx_start_address") or a number ("0x00f0", "240") gives; a number the table names is that
// entry, any other is Bytes.
bool parseRdmParameter(const QString& text, RdmParameterName& parameter);
// Its name, or its number as 0x00f0 for one the table does not name.
QString rdmParameterText(std::uint16_t number);
// Hex bytes as a command line gives them: "0011", "00 11" or "00:11"; false for anything else.
bool parseHexBytes(const QString& text, std::vector<std::uint8_t>& data);
// "00 11".
QString hexText(const std::vector<std::uint8_t>& data);

} // namespace cli
