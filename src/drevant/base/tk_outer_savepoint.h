#pragma once
// Runs a bulk change of several rows inside one savepoint of the project's database: one
// commit, and a failure leaves the file as it was before the change. With the database
// closed the change runs without a savepoint (its saves then do nothing). The savepoint that
// begins the transaction (of the outermost change) runs the database's change check first
// (TkDatabase::SetChangeCheck): a change it refuses (a logging project's, over another
// program's change) raises before any of its steps has run, so neither file nor memory changes.
// Changes nested in it are not checked again.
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
//
// Every step runs to its end whatever a listener of its broadcasts does: a listener that
// raises neither ends a broadcast nor a step (TkReceiverErrors). Where putting memory back met
// an error all the same (a listener's, or a step's own), nobody can vouch for what memory
// holds: the database then refuses every save until its owner has loaded everything again,
// and the caller hears the change's error and this one together.
#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "core/tk_radio.h"

#include <QString>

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

// Runs aStep; every receiver of its broadcasts is called whatever one raises. The first error,
// the step's own or a receiver's, is kept in aFirst unless that holds one already.
template <typename F> void runToTheEnd(F&& aStep, std::exception_ptr& aFirst) noexcept
{
    const TkReceiverErrors receivers;
    try {
        aStep();
    } catch (...) {
        if (!aFirst)
            aFirst = std::current_exception();
    }
    if (!aFirst)
        aFirst = receivers.first();
}

// Runs the undo steps of a failed change, newest first, each to its end and each also when
// one before it failed; the first error met, or null.
inline std::exception_ptr runUndos(Steps& aUndos) noexcept
{
    std::exception_ptr first;
    for (auto it = aUndos.rbegin(); it != aUndos.rend(); ++it)
        runToTheEnd(*it, first);
    return first;
}

inline QString describe(const std::exception_ptr& aError)
{
    try {
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        return kDescribeException(e);
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

inline const QString& notPutBackMessage()
{
    static const QString message = QStringLiteral(
        "The change failed, and the project could not be put back in memory as its file holds "
        "it. It is not saved until it is opened again: closing it or opening a file goes on "
        "without saving it, and what memory holds is then dropped.");
    return message;
}

// A change failed with aChangeError, and putting memory back failed with aUndoError: aDB
// refuses saves from now on, and the caller hears both.
[[noreturn]] inline void raiseNotPutBack(TkDatabase* aDB, const std::exception_ptr& aChangeError,
                                         const std::exception_ptr& aUndoError)
{
    QString cause;
    try {
        std::rethrow_exception(aChangeError);
    } catch (const EkPersistent& e) {
        // A change inside this one that could not be put back either: its account stands.
        if (e.message() == notPutBackMessage())
            cause = e.cause();
    } catch (...) {
    }
    if (cause.isEmpty())
        cause = QStringLiteral("The change: %1").arg(describe(aChangeError));
    cause += QStringLiteral("\nPutting it back: %1").arg(describe(aUndoError));
    if (aDB) {
        const QString file = aDB->FileName();
        aDB->RefuseSaves(
            (file.isEmpty() ? QStringLiteral("The project") : QStringLiteral("\"%1\"").arg(file)) +
                QStringLiteral(" is not saved: a change failed, and the project could not be put "
                               "back in memory as the file holds it. Open the file again to go "
                               "on with what it holds. Closing the project or opening a file now "
                               "goes on without saving it: what memory holds is then dropped."),
            cause);
    }
    throw EkPersistent(notPutBackMessage(), cause);
}

} // namespace ksavepoint

// Runs aStep(item) for each item of aItems, in order, each also when one before it raised;
// the first error is raised after the last. For steps that put memory back item by item.
template <typename Items, typename F> void kRunEach(const Items& aItems, F&& aStep)
{
    std::exception_ptr first;
    for (const auto& item : aItems) {
        try {
            aStep(item);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// Runs each of aSteps in order, each also when one before it raised; the first error is raised
// after the last. For the parts of a step that puts memory back.
template <typename... Steps> void kRunEachStep(Steps&&... aSteps)
{
    std::exception_ptr first;
    const auto run = [&first](auto& aStep) {
        try {
            aStep();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    };
    (run(aSteps), ...);
    if (first)
        std::rethrow_exception(first);
}

// Runs aFree once the outermost change running on aDB has committed (at once when no change
// is running); dropped when any of them fails. A free tells the listeners of what it frees
// itself, so a removal holds no block of its own over its commit: a broadcast held back by the
// block would be skipped where a listener of another free raised.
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
// back in memory what the change did after this call; should it raise all the same, or a
// listener of its broadcasts, the database refuses saves (see above).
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
        if (const std::exception_ptr undoError = ksavepoint::runUndos(failed.undos))
            ksavepoint::raiseNotPutBack(aDB, std::current_exception(), undoError);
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
    // Every free runs to its end, also when one before it raised, and tells every listener,
    // whatever one raises; the first error is raised after the last.
    std::exception_ptr failure;
    for (auto& free : done.frees)
        ksavepoint::runToTheEnd(free, failure);
    if (failure)
        std::rethrow_exception(failure);
}
