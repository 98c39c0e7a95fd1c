// A progress callback that counts its calls and answers -1 (stop) on a chosen one.
#pragma once

#include <vector>

#include "IParseCallback.h"

class CountingCallback final : public IParseCallback {
public:
    // `stopOnCall`: the 1-based call that answers -1; 0 never stops.
    explicit CountingCallback(int stopOnCall = 0) : stopOnCall_(stopOnCall) {}

    int Notify(int code, int arg1, int arg2, int arg3, int arg4, int arg5) override {
        ++calls;
        arguments.push_back({code, arg1, arg2, arg3, arg4, arg5});
        return calls == stopOnCall_ ? -1 : 1;
    }

    int calls = 0;
    std::vector<std::vector<int>> arguments;

private:
    int stopOnCall_;
};
