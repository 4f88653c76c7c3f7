// A failure's sentence with what the interface said about it.
#include "FailureSentence.h"

namespace orvelan {

std::string failureSentence(Failure failure, quint32 retryAfterSeconds)
{
    // Said in the clear, so anyone could have said it: a wait longer than an hour is no interface's.
    if (failure == Failure::KeyBackingOff && retryAfterSeconds > 0 && retryAfterSeconds <= 3600)
        return "Too many wrong keys on this interface: try again in " + std::to_string(retryAfterSeconds) + " s.";
    return failureText(failure);
}

} // namespace orvelan
