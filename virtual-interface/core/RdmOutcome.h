// What an E1.20 response means for its request: the one reading of response types that every RDM controller of the
// interface shares, whatever brought the response (a raw line, an Art-Net node, olad).
#pragma once

#include "core/RdmController.h"
#include "protocol/Protocol.h"
#include "protocol/Rdm.h"

#include <optional>

namespace orvelan {

// The outcome of a response that ends its request: ACK with its parameter data, ACK_TIMER with its delay (E1.20
// counts it in 100 ms), NACK with its reason. ACK_TIMER and NACK carry exactly two bytes. Anything else, an
// ACK_OVERFLOW part included (a controller joins those with AckOverflowJoin), is a BadResponse whose detail says what
// came. The command class and parameter are the response's, whatever its type.
RdmOutcome outcomeOfResponse(quint8 commandClass, quint16 parameter, quint8 responseType, const QByteArray& data);

// One request's responses, for a controller that asks for ACK_OVERFLOW's parts itself: the parts are joined into the
// final ACK's data, within bounds, so that a responder that never stops overflowing is cut off.
class AckOverflowJoin
{
public:
    // All the protocol carries of one response to the host.
    static constexpr int maxBytes = protocol::maxRdmResponseData;
    // Responses to one request, the final ACK included: an empty part joins nothing, so the bytes alone would not
    // end it.
    static constexpr int maxParts = 32;

    // The request's outcome when this response ends it; none when it was an ACK_OVERFLOW part within the bounds, and
    // the same request is to be asked again for the next.
    std::optional<RdmOutcome> take(const rdm::Packet& response);

private:
    QByteArray joined;
    int parts = 0;
};

} // namespace orvelan
