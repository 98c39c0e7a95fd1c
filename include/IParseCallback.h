// Progress and cancellation hook, implemented by the host.
#pragma once

class IParseCallback {
public:
    // Called before each table, before each table's scan, between pages and while a table's
    // b-tree is collected. The library always passes 30 and five zeros and looks only at
    // whether the answer is -1, which asks it to stop the loop in progress.
    virtual int Notify(int code, int arg1, int arg2, int arg3, int arg4, int arg5) = 0;

protected:
    // The library never deletes a callback; the host owns it.
    ~IParseCallback() = default;
};
