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

// Tries index, then the interfaces after it, in discovery's order, at most maxOpenCandidates of them and for at most
// openGiveUpMs in all; the failure is the first one's. retryAfterSeconds: with KeyBackingOff, how long the
// interface said to wait.
constexpr int maxOpenCandidates = 8;
constexpr int openGiveUpMs = 2000;
std::unique_ptr<DeviceClient> openOnNetwork(const EthernetDiscovery& discovery, const QList<DiscoveredInterface>& found,
                                            int index, const QByteArray& key, const ClientTiming& timing, Failure& failure,
                                            quint32* retryAfterSeconds = nullptr);

} // namespace orvelan
