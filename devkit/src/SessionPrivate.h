// The one implementation behind Session and DevKit: a session with one interface, its failure and its message.
#pragma once

#include "orvelan/Dmx.h"
#include "orvelan/Failure.h"
#include "orvelan/Rdm.h"
#include "orvelan/lxRecords.h"

#include "client/DeviceClient.h"
#include "client/FailureSentence.h"
#include "client/Opening.h"
#include "client/EthernetDiscovery.h"
#include "client/UsbEndpoints.h"
#include "protocol/Records.h"

#include <memory>
#include <string>

namespace orvelan {

class SessionPrivate
{
public:
    ~SessionPrivate();

    // Every failure of a call comes through here: kept as the object's last failure and said once to the handler.
    // retryAfterSeconds: how long the interface said to wait, where it said so.
    // serial: the interface's, for a sentence that names it (PairingUnknown).
    bool fail(const char* call, Failure why, quint32 retryAfterSeconds = 0, quint32 serial = 0);
    // The same with a sentence of its own (a responder's NACK reason).
    bool failSaying(const char* call, Failure why, const std::string& said);
    bool succeed();
    // The client knows why its call failed.
    bool check(const char* call, bool done);
    bool requireClient(const char* call);

    bool openUsbEndpoint(const char* call, const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key);
    // The first interface from index on that proves it holds the key; discovery must be bound.
    bool openOnNetworkFrom(const char* call, const QList<DiscoveredInterface>& found, int index, const QByteArray& key);
    bool close(const char* call);

    int universes() const { return client ? client->universes() : 0; }
    bool readFirmwareVersion(lxFirmwareVersion& version);
    bool readDmxConfig(lxDmxConfig& timings);
    bool writeDmxConfig(const lxDmxConfig& timings);
    bool readKey(QByteArray& key);
    bool writeKey(const QByteArray& key);
    bool writeDmxUniverse(int universe, const unsigned char* levels);
    bool readLiveLevels(int universe, UniverseLevels& levels);
    bool writeShow(const protocol::Show& show);
    bool readShow(protocol::Show& show);
    bool discoverRdm(int universe, std::vector<RdmUid>& responders, RdmDiscovery mode);
    // One GET or SET; response receives an ACK's parameter data.
    bool rdmCommand(const char* call, int universe, quint8 commandClass, const RdmUid& uid, quint16 subDevice,
                    quint16 parameter, const QByteArray& data, QByteArray& response);

    ClientTiming timing;
    // Ethernet sessions send through the socket discovery bound.
    EthernetDiscovery discovery;
    std::unique_ptr<DeviceClient> client;
    Failure failure = Failure::None;
    // The last failure's sentence, with what the interface said about it.
    std::string sentence;
    // The last RDM NACK's reason, or ACK_TIMER's delay; 0 after anything else.
    quint16 rdmNackReason = 0;

private:
    bool mayOpen(const char* call);
    bool requireUniverse(const char* call, int universe);
    bool opened(const char* call, std::unique_ptr<DeviceClient> opening, const OpeningReport& report);
    // Read at each open: pairing may be turned off or on between two.
    static PairingUse pairingUse();
};

} // namespace orvelan
