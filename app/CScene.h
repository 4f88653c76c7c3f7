// One scene of the stand-alone show: its header record and its steps in play order.
#pragma once

#include "orvelan/DevKit.h"

#include <deque>

// A deque keeps every stored step at its address while steps are appended, so the dialog can
// edit the selected step through a plain pointer.
class CScene : public lxScene
{
public:
    std::deque<lxStep> steps;
};
