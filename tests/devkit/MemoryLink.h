// A link straight into a DeviceCore, for protocol tests: it can lose, forge or cut replies on request.
#pragma once

#include "client/Link.h"
#include "core/DeviceCore.h"
#include "protocol/Protocol.h"

#include <QList>

#include <functional>

class MemoryLink : public orvelan::Link
{
public:
    explicit MemoryLink(orvelan::DeviceCore& deviceCore, int peerId = 1) : core(deviceCore), peer(peerId) {}

    bool send(const QByteArray& bytes) override
    {
        if (requestsLeft == 0)
            return false;
        if (requestsLeft > 0)
            --requestsLeft;
        sent.append(bytes);
        if (dropEvery > 0 && sent.size() % dropEvery == 0)
            return true; // lost on the way
        orvelan::protocol::Message request;
        if (orvelan::protocol::decode(bytes, request) != orvelan::protocol::DecodeResult::Ok)
            return true;
        if (onRequest)
            onRequest(request);
        // A forged reply with sequence 0 takes the request's own: only the other checks can keep it out.
        if (forgeOnlyFor == 0 || request.type == forgeOnlyFor) {
            for (orvelan::protocol::Message& reply : forged) {
                if (reply.sequence == 0)
                    reply.sequence = request.sequence;
                if (sealForged)
                    sealForged(reply);
            }
            inbox.append(forged);
            forged.clear();
        }
        if (silent)
            return true;
        if (auto reply = core.handle(peer, request, origin)) {
            if (repliesToDrop > 0) {
                --repliesToDrop;
            } else {
                inbox.append(*reply);
                delivered.append(*reply);
            }
        }
        return true;
    }

    void sendLive(const QByteArray& bytes) override
    {
        sent.append(bytes);
        orvelan::protocol::Message frame;
        if (orvelan::protocol::decode(bytes, frame) == orvelan::protocol::DecodeResult::Ok)
            core.handle(peer, frame, origin);
    }

    // Nothing waits here: an empty inbox is a deadline that has passed.
    bool receive(orvelan::protocol::Message& message, QDeadlineTimer) override
    {
        if (inbox.isEmpty())
            return false;
        message = inbox.takeFirst();
        return true;
    }

    int requests(quint8 type) const
    {
        int count = 0;
        for (const QByteArray& bytes : sent) {
            orvelan::protocol::Message message;
            if (orvelan::protocol::decode(bytes, message) == orvelan::protocol::DecodeResult::Ok && message.type == type)
                ++count;
        }
        return count;
    }

    orvelan::DeviceCore& core;
    int peer;
    QList<QByteArray> sent;
    QList<orvelan::protocol::Message> inbox;
    QList<orvelan::protocol::Message> delivered; // every reply of the interface that reached the host
    QList<orvelan::protocol::Message> forged; // delivered ahead of the next real reply; sequence 0: the request's
    std::function<void(orvelan::protocol::Message&)> sealForged; // seals forged replies as the interface would
    quint8 forgeOnlyFor = 0; // forged replies wait for a request of this type; 0: the next request
    std::function<void(const orvelan::protocol::Message&)> onRequest; // sees each request before the interface
    orvelan::PeerOrigin origin; // where the interface believes the requests come from; a stream connection unless set
    bool silent = false;
    int repliesToDrop = 0;
    int dropEvery = 0;     // every n-th request is lost; 0: none
    int requestsLeft = -1; // the link is gone once this reaches 0; -1: never
};
