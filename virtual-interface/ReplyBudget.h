// How many answers go to unsolicited requests: a few a second to each sender and a bounded number in all, so that a
// forged source cannot turn the node into a reflector aimed at someone else.
#pragma once

#include <QHash>
#include <QtGlobal>

namespace orvelan {

class ReplyBudget
{
public:
    // Per second: at most perSender answers to one sender and total answers in all; senders beyond remembered push
    // out the least recently heard.
    ReplyBudget(int perSender, int total, int remembered);

    // Whether sender may have an answer now; counts it when it may.
    bool allow(quint32 sender, qint64 nowMs);

    static constexpr qint64 windowMs = 1000;

private:
    struct Window
    {
        qint64 startMs = 0;
        int answered = 0;
        qint64 lastHeardMs = 0;
    };

    int perSender;
    int total;
    int remembered;
    QHash<quint32, Window> senders;
    Window all;
};

} // namespace orvelan
