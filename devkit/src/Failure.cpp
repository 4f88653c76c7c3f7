// The failure codes' texts, read from the one table in the public header.
#include "orvelan/Failure.h"

namespace {

struct FailureRow
{
    orvelan_failure code;
    const char* name;
    const char* text;
    const char* advice;
};

#define ORVELAN_FAILURE_ROW(cName, cppName, number, text, advice) {ORVELAN_FAILURE_##cName, #cName, text, advice},
constexpr FailureRow failureRows[] = {ORVELAN_FAILURE_TABLE(ORVELAN_FAILURE_ROW)};
#undef ORVELAN_FAILURE_ROW

constexpr FailureRow unknownFailure{ORVELAN_FAILURE_NONE, "UNKNOWN", "Unknown failure.", "Update the program: the library is newer than it."};

// The table lists the codes in the order of their numbers, from 0 and without gaps, so a code is its row's index.
constexpr bool numberedInOrder()
{
    int row = 0;
    for (const FailureRow& entry : failureRows) {
        if (int(entry.code) != row++)
            return false;
    }
    return true;
}
static_assert(numberedInOrder(), "failure codes are numbered 0, 1, 2 ... in the table's order");

const FailureRow& rowOf(orvelan_failure failure)
{
    const int index = int(failure);
    constexpr int rows = int(sizeof failureRows / sizeof failureRows[0]);
    return index >= 0 && index < rows ? failureRows[index] : unknownFailure;
}

} // namespace

extern "C" {

const char* orvelan_failure_text(orvelan_failure failure)
{
    return rowOf(failure).text;
}

const char* orvelan_failure_advice(orvelan_failure failure)
{
    return rowOf(failure).advice;
}

const char* orvelan_failure_name(orvelan_failure failure)
{
    return rowOf(failure).name;
}

} // extern "C"
