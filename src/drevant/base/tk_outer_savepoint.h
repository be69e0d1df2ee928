#pragma once
// Runs a bulk change of several rows inside one savepoint of the project's database: one
// commit, and a failure leaves the file as it was before the change. With the database
// closed the change runs as it is (its saves then do nothing).
//
// A removal marks its rows inside the change and hands the freeing of its objects to
// kFreeAfterCommit: the objects are freed once the outermost change running on that database
// has committed, and kept when any change they belong to fails. Memory thus never lacks an
// object whose row the file still holds, however the removals nest.
#include "core/tk_database.h"

#include <exception>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ksavepoint {

using Frees = std::vector<std::function<void()>>;

// The frees waiting on each database, one list per running change (the innermost last).
inline std::unordered_map<const TkDatabase*, std::vector<Frees>>& pendingFrees()
{
    static thread_local std::unordered_map<const TkDatabase*, std::vector<Frees>> pending;
    return pending;
}

} // namespace ksavepoint

// Runs aFree once the changes running on aDB have committed; at once when none is running
// (or the database is closed). Should one raise, the others of its change still run, and its
// error reaches the caller after them.
template <typename F> void kFreeAfterCommit(TkDatabase* aDB, F&& aFree)
{
    auto& pending = ksavepoint::pendingFrees();
    const auto it = pending.find(aDB);
    if (it == pending.end() || it->second.empty()) {
        aFree();
        return;
    }
    it->second.back().emplace_back(std::forward<F>(aFree));
}

template <typename F> void kRunInSavepoint(TkDatabase* aDB, F&& aStep)
{
    if (!aDB || !aDB->IsOpen()) {
        aStep();
        return;
    }
    auto& pending = ksavepoint::pendingFrees();
    // A reference to a map element stays valid while other databases come and go.
    std::vector<ksavepoint::Frees>& levels = pending[aDB];
    const auto endLevel = [&]() {
        ksavepoint::Frees frees = std::move(levels.back());
        levels.pop_back();
        if (levels.empty())
            pending.erase(aDB);
        return frees;
    };
    levels.emplace_back();
    try {
        aDB->BeginNested();
    } catch (...) {
        endLevel();
        throw;
    }
    try {
        aStep();
        aDB->CommitNested();
    } catch (...) {
        aDB->AbandonNested();
        // The rows of these objects are back in the file: the objects stay.
        endLevel();
        throw;
    }
    ksavepoint::Frees frees = endLevel();
    const auto outer = pending.find(aDB);
    if (outer != pending.end()) {
        for (auto& free : frees)
            outer->second.back().push_back(std::move(free));
        return;
    }
    // Every free runs, also when one before it raises (a listener of its broadcast); the first
    // error is raised after the last.
    std::exception_ptr failure;
    for (auto& free : frees) {
        try {
            free();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
