// Writes the reference's page of failure codes from the table in Failure.h, so that the page cannot drift from it.
#include "orvelan/Failure.h"

#include <cstdio>
#include <string>

namespace {

// A table cell holds no line end and no bar of its own.
std::string cell(const char* text)
{
    std::string escaped;
    for (const char* c = text; *c; ++c) {
        if (*c == '|')
            escaped += "\\|";
        else
            escaped += *c;
    }
    return escaped;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.md\n", argv[0]);
        return 2;
    }
    std::FILE* page = std::fopen(argv[1], "w");
    if (!page) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("# Failure codes {#failures}\n\n"
               "Every failed call leaves one of these codes on its object: DevKit::lastFailure(), "
               "orvelan::Session::lastFailure(), orvelan_devkit_last_failure() in C; the sentence is what "
               "lastFailureText() gives. Act on the code; show the sentence. The numbers are stable in every 1.x "
               "release, and a code added later takes a new number. This page is made from the table in Failure.h "
               "(ORVELAN_FAILURE_TABLE) when the reference is built.\n\n"
               "| Number | C | C++ | Sentence | What to do |\n"
               "|---:|---|---|---|---|\n",
               page);
#define ORVELAN_FAILURE_PAGE_ROW(cName, cppName, number, text, advice)                                                  \
    std::fprintf(page, "| %d | `ORVELAN_FAILURE_%s` | `Failure::%s` | %s | %s |\n", number, #cName, #cppName,          \
                 cell(text).c_str(), cell(advice).c_str());
    ORVELAN_FAILURE_TABLE(ORVELAN_FAILURE_PAGE_ROW)
#undef ORVELAN_FAILURE_PAGE_ROW
    return std::fclose(page) == 0 ? 0 : 1;
}
