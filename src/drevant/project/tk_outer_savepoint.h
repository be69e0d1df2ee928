#pragma once
// Runs a bulk change of several rows inside one savepoint of the project's database: one
// commit, and a failure leaves the file as it was before the change. With the database
// closed the change runs as it is (its saves then do nothing).
#include "core/tk_database.h"

template <typename F> void kRunInSavepoint(TkDatabase* aDB, F&& aStep)
{
    if (!aDB || !aDB->IsOpen()) {
        aStep();
        return;
    }
    aDB->BeginNested();
    try {
        aStep();
        aDB->CommitNested();
    } catch (...) {
        aDB->AbandonNested();
        throw;
    }
}
