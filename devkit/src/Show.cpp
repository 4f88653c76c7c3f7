// The show's public codec: the protocol's own image and JSON codecs, behind std types.
#include "orvelan/Show.h"

#include "protocol/Records.h"
#include "protocol/ShowJson.h"

namespace orvelan {

int showStepCount(const Show& show)
{
    return protocol::stepCount(show);
}

int showStoredSize(const Show& show)
{
    return protocol::showImageSize(int(show.scenes.size()), protocol::stepCount(show));
}

std::string showToJson(const Show& show)
{
    return protocol::writeShowJson(show).toStdString();
}

bool showFromJson(const std::string& text, Show& show, std::string& error)
{
    QString why;
    if (protocol::readShowJson(QByteArray::fromStdString(text), show, why))
        return true;
    error = why.toStdString();
    return false;
}

} // namespace orvelan
