// Requests made by hand, and a session opened by hand as a host would: for tests that talk to a DeviceCore directly.
#pragma once

#include "device/DeviceCore.h"
#include "protocol/Crypto.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <optional>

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

// An interface whose key is cheap to stretch: protocol tests open many sessions.
inline orvelan::DeviceIdentity cheapIdentity()
{
    orvelan::DeviceIdentity identity;
    identity.stretch = orvelan::protocol::crypto::cheapestStretch();
    return identity;
}

struct HandSession
{
    quint32 number = 0;
    orvelan::protocol::crypto::SessionKeys keys;
};

// Hello then Open with the given key, as sequences firstSequence and firstSequence + 1; number 0 when refused.
inline HandSession openHandSession(orvelan::DeviceCore& core, const QByteArray& key, int peer = 1, quint32 firstSequence = 1)
{
    using namespace orvelan::protocol;
    HandSession opened;
    const QByteArray hostNonce = crypto::randomBytes(crypto::nonceSize);
    const auto hello = core.handle(peer, request(Hello, 0, firstSequence, encodeHello(hostNonce)));
    HelloReply challenge;
    if (!hello || !decodeHelloReply(hello->payload, challenge))
        return opened;
    const QByteArray stretched = crypto::stretchKey(key, challenge.salt, challenge.stretch);
    auto open = core.handle(peer, request(Open, 0, firstSequence + 1, crypto::hostProof(stretched, hostNonce, challenge.interfaceNonce)));
    const crypto::SessionKeys keys = crypto::deriveSessionKeys(stretched, hostNonce, challenge.interfaceNonce);
    if (!open || open->type != replyTo(Open) || !crypto::unseal(*open, keys.interfaceToHost, crypto::NonceKind::Reply, firstSequence + 1))
        return opened;
    opened.number = open->session;
    opened.keys = keys;
    return opened;
}

// With the core's own key: the session number.
inline quint32 openSession(orvelan::DeviceCore& core, int peer = 1, quint32 firstSequence = 1)
{
    return openHandSession(core, core.memory().key, peer, firstSequence).number;
}

// The keys of the session a host opened, as anyone who knows the key can work them out from the handshake's two
// messages: the Hello the host sent and the reply it got.
inline orvelan::protocol::crypto::SessionKeys keysFromHandshake(const QList<QByteArray>& sent,
                                                                const QList<orvelan::protocol::Message>& replies,
                                                                const QByteArray& key)
{
    using namespace orvelan::protocol;
    QByteArray hostNonce;
    for (const QByteArray& bytes : sent) {
        Message message;
        if (decode(bytes, message) == DecodeResult::Ok && message.type == Hello)
            hostNonce = message.payload;
    }
    HelloReply challenge;
    for (const Message& reply : replies) {
        if (reply.type == replyTo(Hello))
            decodeHelloReply(reply.payload, challenge);
    }
    const QByteArray stretched = crypto::stretchKey(key, challenge.salt, challenge.stretch);
    return crypto::deriveSessionKeys(stretched, hostNonce, challenge.interfaceNonce);
}

// A request of the session, sealed as its host seals it.
inline orvelan::protocol::Message sealed(const HandSession& session, quint8 type, quint32 sequence, const QByteArray& payload = {})
{
    using namespace orvelan::protocol;
    Message message = request(type, session.number, sequence, payload);
    if (type == DmxFrame)
        crypto::seal(message, session.keys.hostToInterface, crypto::NonceKind::LiveFrame, sequence);
    else
        crypto::seal(message, session.keys.hostToInterface, crypto::NonceKind::Request, sequence);
    return message;
}

// The interface's reply to a sealed request, opened; nullopt when there is none or it does not authenticate.
inline std::optional<orvelan::protocol::Message> opened(const HandSession& session, std::optional<orvelan::protocol::Message> reply)
{
    using namespace orvelan::protocol;
    if (!reply || !crypto::unseal(*reply, session.keys.interfaceToHost, crypto::NonceKind::Reply, reply->sequence))
        return std::nullopt;
    return reply;
}
