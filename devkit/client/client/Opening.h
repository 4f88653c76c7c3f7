// Opening an interface, as DevKit and the orvelan command both do it: one USB endpoint, or the first interface on a
// network that proves it holds the key; paired when this computer keeps a pairing with it, and paired afterwards
// when it does not.
#pragma once

#include "DeviceClient.h"
#include "EthernetDiscovery.h"
#include "PairingStore.h"
#include "UsbEndpoints.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvelan {

// How an opening uses pairings. Without a store nothing is read or written and the key alone opens.
struct PairingUse
{
    std::optional<PairingStore> store;
    QString label; // who this computer is, as the interface is told
    // What went wrong beside an opening that did not fail because of it (a pairing that could not be made or kept,
    // a damaged entry passed over).
    std::function<void(Failure, const QString&)> note;
};

// How an opening ended, when it failed.
struct OpeningReport
{
    Failure failure = Failure::None;
    quint32 retryAfterSeconds = 0; // with KeyBackingOff: how long the interface said to wait
    quint32 serial = 0;            // the interface's, when known (PairingUnknown names it)
};

std::unique_ptr<DeviceClient> openOnUsb(const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key,
                                        const ClientTiming& timing, int connectTimeoutMs, OpeningReport& report,
                                        const PairingUse& pairing = {});

// Opens index, or when it no longer answers the first one after it in discovery's order that does, for at most
// openGiveUpMs in all. The key goes into one handshake with one of them, whatever answered discovery: an impostor
// gets at most one guess per call, and silent entries before the interface cost a few round trips, not a guess or a
// handshake each. With a pairing for the interface that answered, the opening is paired and never falls back to the
// key alone unless the interface proves it revoked the pairing.
constexpr int openGiveUpMs = 2000;
// How long the entries are asked whether they still answer (three times), before the first one that did is opened.
constexpr int answeringWindowMs = 300;
std::unique_ptr<DeviceClient> openOnNetwork(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found,
                                            int index, const QByteArray& key, const ClientTiming& timing,
                                            OpeningReport& report, const PairingUse& pairing = {});

// What discovery lists on the chosen network or, when it lists nothing, the interfaces this computer is paired with,
// found by their paired Hellos: a flood of strangers crowds out Discover and its answers, never a paired Hello.
QList<DiscoveredInterface> listOnNetwork(EthernetDiscovery& discovery, int windowMs, int requests, const PairingUse& pairing);

// Asks the open interface for a credential and keeps it; what fails is said through pairing.note, never a failure of
// the caller's call. Does nothing without a store, or when the session is paired already.
void pairAndKeep(DeviceClient& client, const PairingUse& pairing);

} // namespace orvelan
