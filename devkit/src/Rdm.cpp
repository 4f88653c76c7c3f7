// The public RDM helpers: UIDs as text and NACK reasons in words, over the protocol's one codec.
#include "orvelan/Rdm.h"

#include "protocol/Rdm.h"

#include <cstdio>
#include <cstring>

namespace orvelan {

std::string RdmUid::text() const
{
    return rdm::uidText(*this).toStdString();
}

bool RdmUid::parse(const std::string& text, RdmUid& uid)
{
    return rdm::parseUid(QString::fromStdString(text), uid);
}

std::string rdmNackReasonText(std::uint16_t reason)
{
    // Built from a pointer and a length: std::string's constructor from a bare pointer is a template the library
    // would otherwise export.
    if (const char* known = rdm::nackReasonText(reason))
        return std::string(known, std::strlen(known));
    char unknown[sizeof "reason 0x0000"];
    const int size = std::snprintf(unknown, sizeof unknown, "reason 0x%04x", unsigned(reason));
    return std::string(unknown, std::size_t(size));
}

} // namespace orvelan
