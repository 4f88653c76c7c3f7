// What a responder sends back to an RDM request: the response packet, whole, for the tests' scripted responders.
#pragma once

#include "protocol/Rdm.h"

// type: ACK, ACK_TIMER, NACK_REASON or ACK_OVERFLOW; data: the response's parameter data.
inline QByteArray rdmResponseTo(const orvelan::rdm::Packet& request, quint8 type, const QByteArray& data)
{
    orvelan::rdm::Packet response;
    response.destination = request.source;
    response.source = request.destination;
    response.transaction = request.transaction;
    response.portOrResponseType = type;
    response.subDevice = request.subDevice;
    response.commandClass = quint8(request.commandClass + 1);
    response.parameter = request.parameter;
    response.data = data;
    return orvelan::rdm::encodePacket(response);
}
