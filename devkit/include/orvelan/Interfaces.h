/// \file
/// Finding interfaces: every one on USB, and those on a local network, each with what it says it is.
#pragma once

#include "Export.h"
#include "Failure.h"
#include "lxRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvelan {

/// How an interface is reached.
enum class LinkKind
{
    Usb,      ///< A USB serial port, or a virtual interface's local socket.
    Ethernet, ///< UDP on a local network.
};

/// One interface as a listing found it. Hand it to Session::open() to open exactly this one.
struct InterfaceInfo
{
    LinkKind link = LinkKind::Usb; ///< How it is reached.
    int index = 0;                 ///< Its number on that link, as DevKit's open calls and the orvelan command count.
    std::string endpoint;          ///< USB: the serial port ("ttyACM0") or the socket's path; Ethernet: its IPv4 address.
    std::uint16_t port = 0;        ///< Ethernet: its UDP port; 0 on USB.
    std::string localAddress;      ///< Ethernet: the local IPv4 address it was found through; empty on USB.
    bool isVirtual = false;        ///< USB: a virtual interface's socket rather than a serial port.
    bool answering = false;        ///< Whether it said what it is; the fields below are 0 when it did not.
    lxFirmwareVersion firmware{};  ///< Its firmware version.
    int universes = 0;             ///< How many universes it drives: 1 or 2.
    std::uint32_t serial = 0;      ///< Its serial number.
};

/// An IPv4 address of this computer, with the network interface it belongs to.
struct LocalNetworkAddress
{
    std::string interfaceName; ///< As the system names it for people ("eth0", "Ethernet 2").
    std::string address;       ///< Dotted quad ("192.168.1.20").
};

/// How long an Ethernet listing waits for answers, and how many requests it spreads over that time (a lost datagram
/// costs one request, not the listing). DevKit::getNumberOfConnectedEthernetDevices() waits as long.
constexpr int discoveryWindowMs = 300;
/// See discoveryWindowMs.
constexpr int discoveryRequests = 3;

/// Lists interfaces. Each call is synchronous and bounded in time; the functions share no state, so any thread may
/// call them, but two listings on one network at once may each miss answers meant for the other.
class ORVELAN_DEVKIT_EXPORT Interfaces
{
public:
    /// Every USB endpoint (serial ports with the interface's USB identity, then running virtual interfaces), each
    /// asked what it is. An endpoint that does not answer (busy, or a stale socket) is listed with answering false,
    /// so that the numbering stays the one that opens each.
    /// \return The endpoints in a stable order; empty when there is none. Takes up to 0.3 s per silent endpoint.
    static std::vector<InterfaceInfo> listUsb();

    /// Asks the network of one local address which interfaces are on it, for discoveryWindowMs.
    /// \param localAddress An IPv4 address of this computer, as text ("192.168.1.20").
    /// \param found Receives the interfaces that answered, ordered by address and port; cleared first.
    /// \param failure On failure, why: Failure::NotLocalAddress or Failure::AddressUnusable; Failure::None on
    ///        success.
    /// \return False when the address cannot be used; true otherwise, even when nothing answered.
    static bool listEthernet(const std::string& localAddress, std::vector<InterfaceInfo>& found, Failure& failure);
    /// listEthernet() with the failure's sentence instead of its code.
    /// \param localAddress An IPv4 address of this computer, as text.
    /// \param found Receives the interfaces that answered; cleared first.
    /// \param failure On failure, failureText() of the code; emptied on success; may be null.
    /// \return False when the address cannot be used.
    static bool listEthernet(const std::string& localAddress, std::vector<InterfaceInfo>& found, std::string* failure = nullptr);

    /// This computer's IPv4 addresses on running network interfaces, loopback (127.0.0.1) left out: the addresses
    /// listEthernet() and DevKit::connect() take.
    /// \return The addresses in the system's order. Never fails.
    static std::vector<LocalNetworkAddress> localIPv4Addresses();
};

} // namespace orvelan
