// A failure's sentence with what the interface said about it, or which interface it is about.
#include "FailureSentence.h"

#include <cstdio>

namespace orvelan {

std::string failureSentence(Failure failure, quint32 retryAfterSeconds, quint32 serial)
{
    if (failure == Failure::PairingUnknown) {
        std::string sentence = failureText(failure);
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", unsigned(serial));
        const std::string::size_type at = sentence.find("SERIAL");
        return at == std::string::npos ? sentence : sentence.replace(at, 6, digits);
    }
    // Said in the clear, so anyone could have said it: a wait longer than an hour is no interface's.
    if (failure == Failure::KeyBackingOff && retryAfterSeconds > 0 && retryAfterSeconds <= 3600)
        return "Too many wrong keys on this interface: try again in " + std::to_string(retryAfterSeconds) + " s.";
    return failureText(failure);
}

} // namespace orvelan
