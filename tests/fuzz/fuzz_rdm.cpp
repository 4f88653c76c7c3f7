// Fuzzes what a line brings back to the RDM controller: the packet decoder, the discovery answer's decoder and each
// parameter decoder. No crash on any input; whatever decodes re-encodes to the same bytes.
#include "protocol/Rdm.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan;
using namespace orvelan::rdm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    RdmUid uid;
    if (decodeDiscoveryAnswer(bytes, uid) == DiscoveryAnswer::Found) {
        RdmUid again;
        if (decodeDiscoveryAnswer(encodeDiscoveryAnswer(uid), again) != DiscoveryAnswer::Found || again != uid)
            std::abort();
    }

    Packet packet;
    if (decodePacket(bytes, packet) == DecodeResult::Ok) {
        const QByteArray encoded = encodePacket(packet);
        if (encoded != bytes.left(encoded.size()) || encoded.size() != headerSize + packet.data.size() + checksumSize)
            std::abort();
    }

    // The parameter decoders take a response's data: at most one packet's, or ACK_OVERFLOW's parts joined.
    RdmDeviceInfo info;
    if (decodeDeviceInfo(bytes, info) && encodeDeviceInfo(info) != bytes)
        std::abort();
    quint16 address = 0;
    if (decodeStartAddress(bytes, address) && encodeStartAddress(address) != bytes)
        std::abort();
    bool on = false;
    if (decodeIdentify(bytes, on) && encodeIdentify(on) != bytes)
        std::abort();
    QVector<quint16> parameters;
    if (decodeParameterList(bytes, parameters) && encodeParameterList(parameters) != bytes)
        std::abort();
    RdmPersonality personality;
    if (decodePersonality(bytes, personality) && encodePersonality(personality) != bytes)
        std::abort();
    // A label ends at its first NUL: what it re-encodes to is the bytes up to there.
    QString label;
    if (decodeLabel(bytes, label) && encodeLabel(label) != bytes.left(label.size()))
        std::abort();
    RdmPersonalityDescription description;
    if (decodePersonalityDescription(bytes, description)
        && encodePersonalityDescription(description) != bytes.left(3 + int(description.description.size())))
        std::abort();
    return 0;
}
