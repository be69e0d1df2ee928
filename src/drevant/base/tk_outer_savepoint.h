#pragma once
// Runs a bulk change of several rows inside one savepoint of the project's database: one
// commit, and a failure leaves the file as it was before the change. With the database
// closed the change runs without a savepoint (its saves then do nothing).
//
// A removal marks its rows inside the change and hands the freeing of its objects to
// kFreeAfterCommit: the objects are freed once the outermost change running on that database
// has committed, and kept when any change they belong to fails. Memory thus never lacks an
// object whose row the file still holds, however the removals nest.
//
// A change that alters or adds objects records, through kUndoOnRollback, how to put each back:
// when the change fails, or any change it belongs to, the file rolls back and these steps put
// memory back with it, newest first, before the error reaches the caller. Memory and file
// thus agree after every failed change, and the next save writes nothing of it.
#include "core/tk_database.h"

#include <exception>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ksavepoint {

using Steps = std::vector<std::function<void()>>;

// One running change: the frees waiting on its commit and the steps that undo it.
struct Level {
    Steps frees;
    Steps undos;
};

// The changes running on each database, the innermost last.
inline std::unordered_map<const TkDatabase*, std::vector<Level>>& pendingLevels()
{
    static thread_local std::unordered_map<const TkDatabase*, std::vector<Level>> pending;
    return pending;
}

// Runs the undo steps of a failed change, newest first. Each runs, also when one before it
// raises: the change's own error is the one its caller gets.
inline void runUndos(Steps& aUndos) noexcept
{
    for (auto it = aUndos.rbegin(); it != aUndos.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
        }
    }
}

} // namespace ksavepoint

template <typename F> void kFreeAfterCommit(TkDatabase* aDB, F&& aFree)
{
    auto& pending = ksavepoint::pendingLevels();
    const auto it = pending.find(aDB);
    if (it == pending.end() || it->second.empty()) {
        aFree();
        return;
    }
    it->second.back().frees.emplace_back(std::forward<F>(aFree));
}

// Runs aUndo should the change running on aDB fail, or any change it belongs to; dropped once
// the outermost change has committed. Nothing is kept when no change is running. aUndo puts
// back in memory what the change did after this call, and raises nothing.
template <typename F> void kUndoOnRollback(TkDatabase* aDB, F&& aUndo)
{
    auto& pending = ksavepoint::pendingLevels();
    const auto it = pending.find(aDB);
    if (it != pending.end() && !it->second.empty())
        it->second.back().undos.emplace_back(std::forward<F>(aUndo));
}

template <typename F> void kRunInSavepoint(TkDatabase* aDB, F&& aStep)
{
    auto& pending = ksavepoint::pendingLevels();
    // A reference to a map element stays valid while other databases come and go.
    std::vector<ksavepoint::Level>& levels = pending[aDB];
    const auto endLevel = [&]() {
        ksavepoint::Level level = std::move(levels.back());
        levels.pop_back();
        if (levels.empty())
            pending.erase(aDB);
        return level;
    };
    levels.emplace_back();
    // A closed database keeps no savepoint: the change's saves do nothing, and a failure of
    // its steps still puts memory back.
    const bool open = aDB && aDB->IsOpen();
    if (open) {
        try {
            aDB->BeginNested();
        } catch (...) {
            endLevel();
            throw;
        }
    }
    try {
        aStep();
        if (open)
            aDB->CommitNested();
    } catch (...) {
        if (open)
            aDB->AbandonNested();
        // The rows of the objects to be freed are back in the file: the objects stay, and
        // memory takes back what the change altered.
        ksavepoint::Level failed = endLevel();
        ksavepoint::runUndos(failed.undos);
        throw;
    }
    ksavepoint::Level done = endLevel();
    const auto outer = pending.find(aDB);
    if (outer != pending.end()) {
        // The change is part of another: its rows roll back with that one's.
        ksavepoint::Level& into = outer->second.back();
        for (auto& free : done.frees)
            into.frees.push_back(std::move(free));
        for (auto& undo : done.undos)
            into.undos.push_back(std::move(undo));
        return;
    }
    // Every free runs, also when one before it raises (a listener of its broadcast); the first
    // error is raised after the last.
    std::exception_ptr failure;
    for (auto& free : done.frees) {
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
