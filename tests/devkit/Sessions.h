// Requests made by hand, and a session opened by hand as a host would: for tests that talk to a DeviceCore directly.
#pragma once

#include "core/DeviceCore.h"
#include "protocol/Crypto.h"
#include "protocol/Handshake.h"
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

struct HandSession
{
    quint32 number = 0;
    orvelan::protocol::crypto::SessionKeys keys;
};

// What a host keeps between its Hello and its Open.
struct HandHello
{
    orvelan::protocol::HelloRequest hello;
    QByteArray scalar;
};

inline HandHello handHello(const QByteArray& key)
{
    using namespace orvelan::protocol;
    HandHello made;
    made.hello.hostNonce = crypto::randomBytes(crypto::nonceSize);
    made.scalar = crypto::randomScalar();
    made.hello.hostShare = crypto::cpaceShare(made.scalar, handshake::generator(key, made.hello.hostNonce));
    return made;
}

// The host's side of a handshake from its Hello and the interface's Hello reply.
inline orvelan::protocol::handshake::Outcome handOutcome(const HandHello& sent, const orvelan::protocol::HelloReply& challenge)
{
    using namespace orvelan::protocol;
    return handshake::complete(crypto::cpaceSharedPoint(sent.scalar, challenge.interfaceShare), sent.hello.hostNonce,
                               sent.hello.hostShare, challenge.interfaceShare, encodeIdentity(challenge.identity));
}

// Hello then Open with the given key, as sequences firstSequence and firstSequence + 1; number 0 when refused.
inline HandSession openHandSession(orvelan::DeviceCore& core, const QByteArray& key, int peer = 1, quint32 firstSequence = 1)
{
    using namespace orvelan::protocol;
    HandSession opened;
    const HandHello sent = handHello(key);
    const auto hello = core.handle(peer, request(Hello, 0, firstSequence, encodeHello(sent.hello)));
    HelloReply challenge;
    if (!hello || !decodeHelloReply(hello->payload, challenge))
        return opened;
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    if (!outcome.isValid())
        return opened;
    const auto open = core.handle(peer, request(Open, 0, firstSequence + 1,
                                                encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag})));
    QByteArray tag;
    if (!open || open->type != replyTo(Open) || open->session != outcome.session || !decodeOpenReply(open->payload, tag)
        || !crypto::sameTag(tag, outcome.interfaceTag))
        return opened;
    opened.number = open->session;
    opened.keys = outcome.keys;
    return opened;
}

// With the core's own key: the session number.
inline quint32 openSession(orvelan::DeviceCore& core, int peer = 1, quint32 firstSequence = 1)
{
    return openHandSession(core, core.memory().key, peer, firstSequence).number;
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
