#pragma once
// File steps that fail at chosen calls and do the others as the system does: a test proves
// what a change of several renames leaves behind when any one of them fails.
#include "core/tk_file_steps.h"

#include <cerrno>
#include <set>

namespace testsupport {

// Calls of link, rename and renameNoReplace are counted together from 1; those in the set fail
// with EIO.
class FailingFileSteps : public TkFileSteps {
public:
    explicit FailingFileSteps(std::set<int> aFailingCalls)
        : fFailingCalls(std::move(aFailingCalls))
    {
    }
    bool link(const QString& aFrom, const QString& aTo) override
    {
        return !failsNow() && TkFileSteps::link(aFrom, aTo);
    }
    bool rename(const QString& aFrom, const QString& aTo) override
    {
        return !failsNow() && TkFileSteps::rename(aFrom, aTo);
    }
    bool renameNoReplace(const QString& aFrom, const QString& aTo) override
    {
        return !failsNow() && TkFileSteps::renameNoReplace(aFrom, aTo);
    }

private:
    bool failsNow()
    {
        if (!fFailingCalls.contains(++fCalls))
            return false;
        errno = EIO;
        return true;
    }
    std::set<int> fFailingCalls;
    int fCalls = 0;
};

} // namespace testsupport
