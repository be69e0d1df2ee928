#pragma once
// A persistent object whose state is stored as rows of a database. Descendants write
// and read their own rows in doSaveToDB, doLoadFromDB and doDeleteFromDB; the base
// runs every save and delete inside one nested savepoint, so a failure anywhere in it
// leaves the file as it was before that save, and a save of a whole tree of objects is
// one transaction.
#include "core/tk_persistent.h"

class TkDatabase;

class TkDBPersistent : public TkPersistent {
public:
    // Reads the object's rows; transmits once on success. Raises EkPersistent
    // "Database file not open." when aDB is not open (nothing is transmitted).
    void LoadFromDB(TkDatabase* aDB);
    // Writes the object's rows inside "SAVEPOINT Nested;" ... "RELEASE Nested;". On
    // failure the level rolls back to its savepoint and releases it, then the same
    // exception is raised again. Never transmits; does nothing when aDB is not open. Raises
    // what aDB says, writing nothing, while aDB refuses saves (TkDatabase::RefuseSaves).
    void SaveToDB(TkDatabase* aDB);
    // Removes (or marks removed) the object's rows, inside a savepoint as SaveToDB (and
    // refused as it is).
    void DeleteFromDB(TkDatabase* aDB);

    // True only while LoadFromDB or SaveToDB of this object runs.
    bool StoreIsDB() const { return fStoreIsDB; }

protected:
    virtual void doLoadFromDB(TkDatabase* aDB);
    virtual void doSaveToDB(TkDatabase* aDB);
    virtual void doDeleteFromDB(TkDatabase* aDB);

    void setStoreIsDB(bool aValue) { fStoreIsDB = aValue; }

private:
    template <typename F> void runNested(TkDatabase* aDB, F&& step);

    bool fStoreIsDB = false;
};
