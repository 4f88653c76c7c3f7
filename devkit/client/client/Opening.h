// Opening an interface, as DevKit and the orvelan command both do it: one USB endpoint, or the first interface on a
// network that proves it holds the key.
#pragma once

#include "DeviceClient.h"
#include "EthernetDiscovery.h"
#include "UsbEndpoints.h"

#include <memory>

namespace orvelan {

std::unique_ptr<DeviceClient> openOnUsb(const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key,
                                        const ClientTiming& timing, int connectTimeoutMs, Failure& failure,
                                        quint32* retryAfterSeconds = nullptr);

// Opens index, or when it no longer answers the first one after it in discovery's order that does, for at most
// openGiveUpMs in all. The key goes into one handshake with one of them, whatever answered discovery: an impostor
// gets at most one guess per call, and silent entries before the interface cost a few round trips, not a guess or a
// handshake each. retryAfterSeconds: with KeyBackingOff, how long the interface said to wait.
constexpr int openGiveUpMs = 2000;
// How long the entries are asked whether they still answer (three times), before the first one that did is opened.
constexpr int answeringWindowMs = 300;
std::unique_ptr<DeviceClient> openOnNetwork(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found,
                                            int index, const QByteArray& key, const ClientTiming& timing, Failure& failure,
                                            quint32* retryAfterSeconds = nullptr);

} // namespace orvelan
