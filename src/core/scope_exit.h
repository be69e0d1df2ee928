#pragma once
// Runs a callable when the scope ends, also when it ends by an exception.
#include <utility>

template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F f) : fF(std::move(f)) {}
    ~ScopeExit() { fF(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F fF;
};
