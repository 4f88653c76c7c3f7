// Listing interfaces: USB endpoints asked one by one, Ethernet by discovery on one local network.
#include "orvelan/Interfaces.h"

#include "Messages.h"

#include "client/DeviceClient.h"
#include "client/EthernetDiscovery.h"
#include "client/LocalAddresses.h"
#include "client/UsbEndpoints.h"

namespace orvelan {

namespace {

// An endpoint that says nothing in this time is listed as not answering.
constexpr int identifyWriteTimeoutMs = 100;

// Shared by both lists. Calling it is what marks an entry as answering; an endpoint that gave no
// identity keeps the defaults of InterfaceInfo.
void takeIdentity(InterfaceInfo& info, const protocol::Identity& identity)
{
    info.answering = true;
    info.firmware = identity.firmware;
    info.universes = identity.universes;
    info.serial = identity.serial;
}

} // namespace

std::vector<InterfaceInfo> Interfaces::listUsb()
{
    std::vector<InterfaceInfo> found;
    const QList<UsbEndpoint> endpoints = findUsbEndpoints();
    for (int index = 0; index < endpoints.size(); ++index) {
        const UsbEndpoint& endpoint = endpoints.at(index);
        InterfaceInfo info;
        info.link = LinkKind::Usb;
        // The position in the order of findUsbEndpoints(), counted over silent endpoints too, so
        // one that does not answer keeps its number and shifts none after it.
        info.index = index;
        info.endpoint = endpoint.name.toStdString();
        info.isVirtual = endpoint.kind == UsbEndpoint::LocalSocket;
        Failure why = Failure::None;
        std::unique_ptr<Link> link = openUsbLink(endpoint, identifyWriteTimeoutMs, usbConnectTimeoutMs, why);
        protocol::Identity identity;
        // A link that did not open is null and skips the question. The client is a temporary that
        // takes over the link, and it is gone before the next endpoint is tried.
        if (link && DeviceClient(std::move(link)).identify(identity))
            takeIdentity(info, identity);
        found.push_back(info);
    }
    return found;
}

bool Interfaces::listEthernet(const std::string& localAddress, std::vector<InterfaceInfo>& found, Failure& failure)
{
    // Emptied before anything can fail, so a failed call leaves no entries of an earlier list.
    found.clear();
    EthernetDiscovery discovery;
    failure = discovery.bind(QString::fromStdString(localAddress));
    if (failure != Failure::None) {
        reportFailure("listEthernet", failure);
        return false;
    }
    const QList<DiscoveredInterface> answers = discovery.discover(discoveryWindowMs, discoveryRequests);
    // No answer at all still returns true with an empty list; only a failed bind() makes the call
    // fail.
    for (int index = 0; index < answers.size(); ++index) {
        const DiscoveredInterface& answer = answers.at(index);
        InterfaceInfo info;
        info.link = LinkKind::Ethernet;
        info.index = index;
        info.endpoint = answer.address.toString().toStdString();
        info.port = answer.port;
        info.localAddress = localAddress;
        takeIdentity(info, answer.identity);
        found.push_back(info);
    }
    return true;
}

bool Interfaces::listEthernet(const std::string& localAddress, std::vector<InterfaceInfo>& found, std::string* failure)
{
    Failure why = Failure::None;
    // Passing a Failure picks the overload above, which also reports what went wrong; here it is
    // only put into words, for a caller that gave a string.
    const bool listed = listEthernet(localAddress, found, why);
    if (failure)
        *failure = failureText(why);
    return listed;
}

std::vector<LocalNetworkAddress> Interfaces::localIPv4Addresses()
{
    std::vector<LocalNetworkAddress> addresses;
    for (const LocalAddress& local : systemLocalAddresses()) {
        if (local.running && local.ip.protocol() == QAbstractSocket::IPv4Protocol && local.ip != QHostAddress(QHostAddress::LocalHost))
            addresses.push_back({local.interfaceName.toStdString(), local.ip.toString().toStdString()});
    }
    return addresses;
}

} // namespace orvelan
