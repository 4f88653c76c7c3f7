/// \file
/// RDM (ANSI E1.20) as the library names it: a responder's UID, the parameters it knows by name, the reasons a
/// responder refuses a request, and the parameter data of the ones it knows, decoded.
#pragma once

#include "Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvelan {

/// A responder's unique id: its maker's ESTA manufacturer id and a device id of that maker's.
struct RdmUid
{
    std::uint16_t manufacturer = 0; ///< Its maker's ESTA manufacturer id.
    std::uint32_t device = 0;       ///< A device id of that maker's.

    /// As RDM tools write it.
    /// \return "7ff0:0000002a" (four hex digits, a colon, eight).
    ORVELAN_DEVKIT_EXPORT std::string text() const;
    /// Reads a UID written as text() writes it (upper or lower case hex, optionally "7FF0:2A" with fewer digits).
    /// \param text The text.
    /// \param uid Receives the UID.
    /// \return False, leaving uid as it was, for anything else.
    ORVELAN_DEVKIT_EXPORT static bool parse(const std::string& text, RdmUid& uid);
    /// Whether it names every responder (ffff:ffffffff), or every responder of one maker (mmmm:ffffffff).
    /// \return True for those.
    bool isBroadcast() const { return device == 0xffffffffu; }

    /// The same UID.
    friend bool operator==(const RdmUid& a, const RdmUid& b) { return a.manufacturer == b.manufacturer && a.device == b.device; }
    /// Another UID.
    friend bool operator!=(const RdmUid& a, const RdmUid& b) { return !(a == b); }
    /// The order E1.20's discovery searches in: by manufacturer, then device.
    friend bool operator<(const RdmUid& a, const RdmUid& b)
    {
        return a.manufacturer != b.manufacturer ? a.manufacturer < b.manufacturer : a.device < b.device;
    }
};

/// The parameters (PIDs) the library knows by name; any other is asked for by its number.
namespace rdmParameter {
constexpr std::uint16_t supportedParameters = 0x0050; ///< SUPPORTED_PARAMETERS
constexpr std::uint16_t deviceInfo = 0x0060; ///< DEVICE_INFO
constexpr std::uint16_t deviceModelDescription = 0x0080; ///< DEVICE_MODEL_DESCRIPTION
constexpr std::uint16_t manufacturerLabel = 0x0081; ///< MANUFACTURER_LABEL
constexpr std::uint16_t deviceLabel = 0x0082; ///< DEVICE_LABEL
constexpr std::uint16_t softwareVersionLabel = 0x00c0; ///< SOFTWARE_VERSION_LABEL
constexpr std::uint16_t dmxPersonality = 0x00e0; ///< DMX_PERSONALITY
constexpr std::uint16_t dmxPersonalityDescription = 0x00e1; ///< DMX_PERSONALITY_DESCRIPTION
constexpr std::uint16_t dmxStartAddress = 0x00f0; ///< DMX_START_ADDRESS
constexpr std::uint16_t identifyDevice = 0x1000; ///< IDENTIFY_DEVICE
} // namespace rdmParameter

/// Why a responder refused a request (its NACK reason), as E1.20 numbers them.
enum class RdmNackReason : std::uint16_t {
    UnknownParameter = 0x0000,
    FormatError = 0x0001,
    HardwareFault = 0x0002,
    ProxyReject = 0x0003,
    WriteProtect = 0x0004,
    UnsupportedCommandClass = 0x0005,
    DataOutOfRange = 0x0006,
    BufferFull = 0x0007,
    PacketSizeUnsupported = 0x0008,
    SubDeviceOutOfRange = 0x0009,
    ProxyBufferFull = 0x000a,
};
/// A NACK reason as a person reads it.
/// \param reason The reason, as Session::lastRdmNackReason() gives it.
/// \return "the responder does not support that parameter" and so on; a reason E1.20 does not define reads
///         "reason 0x1234".
ORVELAN_DEVKIT_EXPORT std::string rdmNackReasonText(std::uint16_t reason);

/// The longest label a responder keeps (DEVICE_LABEL and the others), in bytes of ASCII.
constexpr int rdmMaxLabelSize = 32;
/// The most parameter data one request or response carries.
constexpr int rdmMaxParameterData = 231;

/// DEVICE_INFO.
struct RdmDeviceInfo
{
    std::uint16_t protocolVersion = 0x0100; ///< E1.20's version
    std::uint16_t model = 0;              ///< the maker's model id
    std::uint16_t productCategory = 0;    ///< E1.20's product category
    std::uint32_t softwareVersion = 0;    ///< the maker's software version id
    std::uint16_t footprint = 0;          ///< DMX slots the current personality takes
    std::uint8_t personality = 0;         ///< current, from 1
    std::uint8_t personalities = 0;       ///< how many it has
    std::uint16_t startAddress = 0xffff;  ///< 1-512; 0xffff when it takes no slots
    std::uint16_t subDevices = 0;         ///< how many sub-devices it has
    std::uint8_t sensors = 0;             ///< how many sensors it has
};

/// DMX_PERSONALITY: the current one and how many there are.
struct RdmPersonality
{
    std::uint8_t current = 0; ///< the current personality, from 1
    std::uint8_t count = 0;   ///< how many it has
};

/// DMX_PERSONALITY_DESCRIPTION: one personality's footprint and name.
struct RdmPersonalityDescription
{
    std::uint8_t personality = 0; ///< which, from 1
    std::uint16_t footprint = 0;  ///< the DMX slots it takes
    std::string description;      ///< its name, as the responder gives it
};

/// How a discovery looks for responders: from scratch, or keeping the ones already found and looking for new ones
/// (and dropping the ones that no longer answer).
enum class RdmDiscovery { Full, Incremental };

} // namespace orvelan
