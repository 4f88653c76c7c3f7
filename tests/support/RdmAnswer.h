// What an RdmController's tests wait for: its one answer to a call, and how many times it came.
#pragma once

#include <functional>
#include <optional>

template <typename Outcome>
struct RdmAnswer
{
    std::optional<Outcome> outcome;
    int calls = 0;
    std::function<void(const Outcome&)> callback()
    {
        return [this](const Outcome& answer) {
            outcome = answer;
            ++calls;
        };
    }
};
