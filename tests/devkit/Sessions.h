// Requests made by hand, and a session opened by hand as a host would: for tests that talk to a DeviceCore directly.
#pragma once

#include "device/DeviceCore.h"
#include "protocol/Message.h"
#include "protocol/Protocol.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

inline orvelan::protocol::Message request(quint8 type, quint32 session, quint32 sequence, const QByteArray& payload = {},
                                          quint8 version = orvelan::protocol::version)
{
    orvelan::protocol::Message message;
    message.version = version;
    message.type = type;
    message.session = session;
    message.sequence = sequence;
    message.payload = payload;
    return message;
}

// Hello then Open with the core's own key, as sequences firstSequence and firstSequence + 1; the session number.
inline quint32 openSession(orvelan::DeviceCore& core, int peer = 1, quint32 firstSequence = 1)
{
    using namespace orvelan::protocol;
    const auto hello = core.handle(peer, request(Hello, 0, firstSequence));
    const QByteArray proof = QMessageAuthenticationCode::hash(hello->payload, core.memory().key, QCryptographicHash::Sha256);
    return core.handle(peer, request(Open, 0, firstSequence + 1, proof))->session;
}
