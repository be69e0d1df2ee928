#include "core/tk_db_persistent.h"

#include "core/ek_exception.h"
#include "core/tk_database.h"

namespace {

// Sets a flag for the lifetime of the guard and puts back what it was, also on failure.
class FlagGuard {
public:
    explicit FlagGuard(bool& aFlag) : fFlag(aFlag), fOld(aFlag) { fFlag = true; }
    ~FlagGuard() { fFlag = fOld; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& fFlag;
    bool fOld;
};

} // namespace

void TkDBPersistent::LoadFromDB(TkDatabase* aDB)
{
    if (!aDB || !aDB->IsOpen())
        throw EkPersistent(QStringLiteral("Database file not open."));
    {
        TransmitBlock block(*this);
        FlagGuard store(fStoreIsDB);
        doLoadFromDB(aDB);
    }
    Transmit();
}

template <typename F> void TkDBPersistent::runNested(TkDatabase* aDB, F&& step)
{
    aDB->BeginNested();
    try {
        step();
        // A release that fails (the commit of the outermost level, say) leaves the
        // savepoint open: it is abandoned like a failed step.
        aDB->CommitNested();
    } catch (...) {
        aDB->AbandonNested();
        throw;
    }
}

void TkDBPersistent::SaveToDB(TkDatabase* aDB)
{
    if (!aDB || !aDB->IsOpen())
        return;
    aDB->CheckSavesAllowed();
    FlagGuard store(fStoreIsDB);
    runNested(aDB, [&]() { doSaveToDB(aDB); });
}

void TkDBPersistent::DeleteFromDB(TkDatabase* aDB)
{
    if (!aDB || !aDB->IsOpen())
        return;
    aDB->CheckSavesAllowed();
    runNested(aDB, [&]() { doDeleteFromDB(aDB); });
}

void TkDBPersistent::doLoadFromDB(TkDatabase*) {}

void TkDBPersistent::doSaveToDB(TkDatabase*) {}

void TkDBPersistent::doDeleteFromDB(TkDatabase*) {}
