// DevKit: finds interfaces on USB and Ethernet, opens one, and speaks the interface protocol to it.
#include "DevKit.h"

#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "client/UsbEndpoints.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QLocalSocket>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QUdpSocket>

#include <algorithm>

using namespace orvelan;

// Backs the DevKit calls with one shared state. Counting USB or Ethernet devices fills a list, and
// the open calls take an index into the list the last count left, so counting has to come first;
// for Ethernet, connect must bind a socket before that. A single DeviceClient is held at a time,
// so the device number passed to the other calls is ignored and a second open fails until
// closeDevice. Stand-alone scenes and steps gather in show without a device and leave as one image
// in writeStandAloneData.
class DevKitPrivate
{
public:
    // Null when the index lies outside the last USB listing or the endpoint cannot be opened; it
    // does not search again.
    std::unique_ptr<Link> openUsbLink(int index);

    ClientTiming timing;
    // Discovery normally spends this whole window, because the number of interfaces that will
    // answer is not known.
    int discoveryWindowMs = 300;
    // Applies to local sockets only; a serial port is opened without a wait.
    int connectTimeoutMs = 200;

    // Set only after the handshake has succeeded, so non-null means an opened device.
    std::unique_ptr<DeviceClient> client;

    // Replaced by each USB count, after which an older index may name another endpoint.
    QList<UsbEndpoint> usbEndpoints;
    // Null until connect succeeds; discovery and the Ethernet links opened later use the same
    // socket.
    std::shared_ptr<QUdpSocket> udp;
    QHostAddress discoveryTarget;
    QList<QPair<QHostAddress, quint16>> ethernetDevices;

    // The show as gathered, in call order.
    bool haveDevice = false;
    // Stays set until clearStandAloneData and blocks writing: the show would otherwise go out
    // without the misplaced step.
    bool stepBeforeScene = false;
    protocol::Show show;
};

std::unique_ptr<Link> DevKitPrivate::openUsbLink(int index)
{
    // The list is empty until USB devices are counted, so even index 0 fails before that.
    if (index < 0 || index >= usbEndpoints.size())
        return nullptr;
    const UsbEndpoint& endpoint = usbEndpoints.at(index);
    if (endpoint.kind == UsbEndpoint::SerialPort) {
        auto port = std::make_unique<QSerialPort>(endpoint.name);
        if (!port->open(QIODevice::ReadWrite))
            return nullptr;
        // CDC-ACM ignores the line settings; they are set for adapters that do not.
        port->setBaudRate(QSerialPort::Baud115200);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        // Drops bytes left in the port's buffers, so that the link does not start with remains of
        // earlier traffic.
        port->clear();
        return std::make_unique<StreamLink>(std::move(port), timing.replyTimeoutMs);
    }
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(endpoint.name);
    if (!socket->waitForConnected(connectTimeoutMs))
        return nullptr;
    return std::make_unique<StreamLink>(std::move(socket), timing.replyTimeoutMs);
}

DevKit::DevKit() : d(std::make_unique<DevKitPrivate>()) {}

DevKit::~DevKit() = default;

int DevKit::getNumberOfConnectedUsbDevices()
{
    d->usbEndpoints = findUsbEndpoints();
    return d->usbEndpoints.size();
}

bool DevKit::connect(unsigned char* ip, int length)
{
    // The address comes as text, not as four bytes: 15 characters is the longest dotted form, as
    // in 255.255.255.255. The explicit length means no terminating zero is needed.
    if (!ip || length <= 0 || length > 15)
        return false;
    const QHostAddress address(QString::fromLatin1(reinterpret_cast<const char*>(ip), length));
    // Text that does not parse gives a null address, which is not IPv4 and fails here too.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;

    // Only an address of this host; discovery goes to that interface's own broadcast address only.
    QHostAddress target;
    bool local = false;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries()) {
            if (entry.ip() == address) {
                local = true;
                // An entry without a broadcast address is asked at the address itself.
                target = entry.broadcast().isNull() ? address : entry.broadcast();
            }
        }
    }
    if (!local)
        return false;

    auto socket = std::make_shared<QUdpSocket>();
    // Port 0 lets the system pick a free port.
    if (!socket->bind(address, 0))
        return false;
    // State changes only from here on, so a failed connect leaves the earlier socket and device
    // list in use. The list is cleared because it was found through the previous socket.
    d->udp = socket;
    d->discoveryTarget = target;
    d->ethernetDevices.clear();
    return true;
}

int DevKit::getNumberOfConnectedEthernetDevices()
{
    d->ethernetDevices.clear();
    if (!d->udp)
        return 0;
    while (d->udp->hasPendingDatagrams())
        d->udp->receiveDatagram();

    // The random number marks this round: a late reply to an earlier discovery carries another
    // sequence and is skipped below.
    const quint32 sequence = QRandomGenerator::global()->generate();
    d->udp->writeDatagram(protocol::encode(protocol::Discover, 0, sequence), d->discoveryTarget, protocol::udpPort);
    QDeadlineTimer window(d->discoveryWindowMs);
    while (!window.hasExpired()) {
        if (!d->udp->hasPendingDatagrams() && !d->udp->waitForReadyRead(int(window.remainingTime())))
            break;
        while (d->udp->hasPendingDatagrams()) {
            // Reading one byte past the limit keeps an oversized datagram visibly too long,
            // instead of cutting it to a length that could pass.
            const QNetworkDatagram datagram = d->udp->receiveDatagram(protocol::maxMessage + 1);
            protocol::Message reply;
            if (protocol::decode(datagram.data(), reply) != protocol::DecodeResult::Ok
                || reply.version != protocol::version || reply.type != protocol::replyTo(protocol::Discover)
                || reply.sequence != sequence)
                continue;
            const QPair<QHostAddress, quint16> sender(datagram.senderAddress(), quint16(datagram.senderPort()));
            // An interface that answers twice counts once, but two ports at one address are two
            // devices.
            if (!d->ethernetDevices.contains(sender))
                d->ethernetDevices.append(sender);
        }
    }
    std::sort(d->ethernetDevices.begin(), d->ethernetDevices.end(), [](const auto& a, const auto& b) {
        return a.first.toIPv4Address() != b.first.toIPv4Address() ? a.first.toIPv4Address() < b.first.toIPv4Address()
                                                                  : a.second < b.second;
    });
    return d->ethernetDevices.size();
}

namespace {

// Copies the caller's key into bytes. Length 0 is accepted even with a null pointer; a negative or
// too large length, or null with a positive length, fails and leaves bytes untouched.
bool keyFrom(const unsigned char* key, int length, QByteArray& bytes)
{
    if (length < 0 || length > protocol::maxKeySize || (length > 0 && !key))
        return false;
    bytes = length > 0 ? QByteArray(reinterpret_cast<const char*>(key), length) : QByteArray();
    return true;
}

} // namespace

bool DevKit::openUsbDevice(int index, unsigned char* key, int length)
{
    QByteArray keyBytes;
    // Checked before the link is opened, so a bad key argument causes no traffic.
    if (d->client || !keyFrom(key, length, keyBytes))
        return false;
    std::unique_ptr<Link> link = d->openUsbLink(index);
    if (!link)
        return false;
    auto client = std::make_unique<DeviceClient>(std::move(link), d->timing);
    if (!client->open(keyBytes))
        return false;
    // Kept only once open has succeeded; on failure the local client goes away with its link, and
    // the caller can try again.
    d->client = std::move(client);
    return true;
}

bool DevKit::openEthernetDevice(int index, unsigned char* key, int length)
{
    QByteArray keyBytes;
    if (d->client || !d->udp || index < 0 || index >= d->ethernetDevices.size() || !keyFrom(key, length, keyBytes))
        return false;
    const auto& peer = d->ethernetDevices.at(index);
    auto client = std::make_unique<DeviceClient>(std::make_unique<UdpLink>(d->udp, peer.first, peer.second), d->timing);
    if (!client->open(keyBytes))
        return false;
    d->client = std::move(client);
    return true;
}

bool DevKit::closeDevice(int)
{
    if (!d->client)
        return false;
    const bool closed = d->client->close();
    // Dropped whatever the interface answered: false from an unanswered close still leaves room
    // for a new open.
    d->client.reset();
    return closed;
}

int DevKit::getNumberOfUniverses(int)
{
    return d->client ? d->client->universes() : 0;
}

bool DevKit::readFirmwareVersion(int, lxFirmwareVersion& version)
{
    return d->client && d->client->readFirmware(version);
}

bool DevKit::readDmxConfig(int, lxDmxConfig& config)
{
    return d->client && d->client->readDmxConfig(config);
}

bool DevKit::writeDmxConfig(int, lxDmxConfig& config)
{
    return d->client && d->client->writeDmxConfig(config);
}

bool DevKit::readKey(int, unsigned char* buffer, int length)
{
    QByteArray key;
    if (!d->client || !buffer || length <= 0 || !d->client->readKey(key))
        return false;
    // The caller's buffer is the limit: a key that fills it has no terminating zero.
    const int copied = qMin(key.size(), length);
    // A 5-byte key in an 8-byte buffer is followed by 3 zeros; a 10-byte key is cut to its first 8
    // bytes.
    std::copy_n(key.constData(), copied, reinterpret_cast<char*>(buffer));
    std::fill(buffer + copied, buffer + length, 0);
    return true;
}

bool DevKit::writeKey(int, unsigned char* bytes, int count)
{
    QByteArray key;
    return d->client && keyFrom(bytes, count, key) && d->client->writeKey(key);
}

bool DevKit::writeDmxUniverse(int, int universe, unsigned char* levels)
{
    // True means the frame was handed to the link, not that it arrived: live frames get no reply.
    return d->client && d->client->writeDmxUniverse(universe, levels);
}

void DevKit::clearStandAloneData()
{
    d->haveDevice = false;
    d->stepBeforeScene = false;
    d->show = protocol::Show();
}

void DevKit::setStandAloneDevice(int, lxDevice& device)
{
    // A second call replaces the device and keeps the scenes gathered so far.
    d->show.device = device;
    d->haveDevice = true;
}

void DevKit::addStandAloneScene(lxScene& scene)
{
    protocol::ShowScene added;
    added.header = scene;
    // The new scene becomes the last one, to which the following steps are added.
    d->show.scenes.push_back(std::move(added));
}

void DevKit::addStandAloneStep(lxStep& step)
{
    // Nothing can be returned here, so the mistake is remembered and makes writeStandAloneData
    // fail.
    if (d->show.scenes.empty()) {
        d->stepBeforeScene = true;
        return;
    }
    d->show.scenes.back().steps.push_back(step);
}

bool DevKit::writeStandAloneData(int)
{
    if (!d->client || !d->haveDevice || d->stepBeforeScene)
        return false;
    // The limit holds for the steps of all scenes together: two scenes of 40000 steps make 80000,
    // over 65535, and are refused although each alone would fit.
    size_t steps = 0;
    for (const protocol::ShowScene& scene : d->show.scenes)
        steps += scene.steps.size();
    // Counts travel as 16-bit numbers; the interface itself judges its capacity.
    if (d->show.scenes.size() > 0xffff || steps > 0xffff)
        return false;
    // The gathered show is kept, so the same data can be written again or to another device.
    return d->client->writeShowImage(protocol::encodeShow(d->show));
}
