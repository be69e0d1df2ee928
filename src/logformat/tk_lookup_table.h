#pragma once
// Lookup tables: named, ordered lists of code/descriptor pairs that list columns offer as
// their allowed values, and the ordered list of them that a log format owns. Columns link
// to a table by its identity and listen to it.
#include "core/tk_persistent.h"
#include "logformat/tk_owning_list.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class TkLogFormat;

class TkLookupTable : public TkPersistent {
    TK_RECORD_INFO("{62BD48C1-E276-48DD-A06F-251114FFD677}", 1, "TkLookupTable")

public:
    // One code and its descriptor. Values have no identity of their own: they are written
    // with an all-zero identity and get a new one on every load.
    class TkTableValue : public TkPersistent {
        TK_RECORD_INFO("{51C875E7-341C-4302-9591-3594682742AF}", 1, "TkTableValue")

    public:
        TkTableValue() = default;

        const QString& Code() const { return fCode; }
        void setCode(const QString& Value);
        const QString& Descriptor() const { return fDescriptor; }
        void setDescriptor(const QString& Value);

    protected:
        // Characters below 32 are removed from both texts on reading.
        void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
        void doSaveToStream(ByteWriter& stream) const override;

    private:
        friend class TkLookupTable;

        QString fCode;
        QString fDescriptor;
        // The table that owns the value, told when the value changes.
        TkLookupTable* fOwner = nullptr;
    };

    // The codes and descriptors of a table at one moment, in order.
    using TkValueSnapshot = std::vector<std::pair<QString, QString>>;

    // The values of a table as its record held them: the value records, checked when they
    // were read, kept as bytes of their own until the values are first asked for, then read
    // once into a snapshot (and the values' identities) that stays the same for everyone
    // holding these values. A table loaded from a file is most often only listed by its
    // columns and saved again, so most tables never read their values' texts.
    class TkPendingValues {
    public:
        TkPendingValues(QByteArray aRecords, qint32 aCount);

        int count() const { return fCount; }
        const std::shared_ptr<const TkValueSnapshot>& snapshot();
        // The identities stored with the values, in order (all-zero when none was stored);
        // the table takes them once.
        std::vector<TkGUID> takeIdentities();
        // Whether a save may write the records as they are kept (records()): they have not
        // been read, and they are byte for byte what writing the read values would give (the
        // current version, texts with no unit below 32 and no negative count), once every
        // all-zero identity in them is given its new one. That is done the first time the
        // answer is yes, as a save of the read values gives each such value its identity.
        bool writableAsKept();
        const QByteArray& records() const { return fRecords; }

    private:
        void read();
        bool giveIdentitiesIfWritable();

        enum class Kept : quint8 { Unchecked, Writable, NotWritable };

        QByteArray fRecords;
        qint32 fCount;
        Kept fKept = Kept::Unchecked;
        std::shared_ptr<const TkValueSnapshot> fSnapshot;
        std::vector<TkGUID> fIdentities;
    };

    TkLookupTable() = default;

    const QString& Name() const { return fName; }
    void setName(const QString& Value);

    int ValueCount() const;
    TkTableValue* TableValue(int index) const;
    std::vector<TkTableValue*> TableValues() const;
    int IndexOf(const TkTableValue* aTableValue) const;
    // The values as they are now, as one immutable list. The list is made once per change
    // of the values and shared by everyone who asks until the next change: the list columns
    // of the table hold it rather than a copy each.
    std::shared_ptr<const TkValueSnapshot> ValuesSnapshot() const;
    // What list columns share: the snapshot (aSnapshot) or, while the values read from a
    // record have not been asked for yet, those values still as records (aPending), which
    // give the same snapshot when first asked. The other one is reset.
    void ShareValues(std::shared_ptr<const TkValueSnapshot>& aSnapshot,
                     std::shared_ptr<TkPendingValues>& aPending) const;

    // Appends a value; an existing code is not looked for.
    TkTableValue* AddTableValue(const QString& aCode, const QString& aDescriptor);
    // Takes aLookupTable's name and appends every value whose code (compared exactly) is not
    // here yet; a code met again keeps the descriptor it has.
    void Include(const TkLookupTable* aLookupTable);
    // Exchange with the next or previous value when there is one; notifies in any case.
    void MoveTableValueDown(TkTableValue* aTableValue);
    void MoveTableValueUp(TkTableValue* aTableValue);
    // Removes and frees the value; its former index, or -1 (nothing freed) when absent.
    int RemoveTableValue(TkTableValue* aTableValue);

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    friend class TkLookupTableContainer;
    TkTableValue* addTableValue();
    // The body of Include, with the codes already here kept up to date in aCodes; no
    // notification.
    void includeValues(const TkLookupTable* aLookupTable, QSet<QString>& aCodes);
    QSet<QString> codes() const;
    // Lets go of the snapshot of the values (making the value objects first when they are
    // still pending); the next ValuesSnapshot makes a new one.
    void valuesChanged();
    // Makes the objects of values read from a record, when they are still pending.
    void makeValues() const;
    // Reads the values still held as records into fSnapshot and fPendingIdentities.
    void readPendingRecords() const;
    // The identity of the pending value at aIndex; one stored as all-zero gets a new
    // identity here, once, as a loaded value object does.
    const TkGUID& pendingIdentity(std::size_t aIndex) const;

    QString fName;
    // The values, as objects. Values read from a record are first kept as their records in
    // fPendingRecords; once their texts are asked for, in fSnapshot, with their identities
    // in fPendingIdentities; their objects are made when they are asked for. fTableValues
    // is empty while they are pending.
    mutable TkOwningList<TkTableValue> fTableValues;
    mutable std::shared_ptr<const TkValueSnapshot> fSnapshot;
    mutable std::shared_ptr<TkPendingValues> fPendingRecords;
    mutable std::vector<TkGUID> fPendingIdentities;
    mutable bool fValuesPending = false;
};

class TkLookupTableContainer : public TkPersistent {
    TK_RECORD_INFO("{07B6F499-B120-4E0D-B63D-D7A396AF29C5}", 1, "TkLookupTableContainer")

public:
    explicit TkLookupTableContainer(TkLogFormat* aLogFormat = nullptr);

    TkLogFormat* LogFormat() const { return fLogFormat; }

    int Count() const { return fTables.Count(); }
    TkLookupTable* Table(int index) const { return fTables.at(index); }
    std::vector<TkLookupTable*> Tables() const { return fTables.pointers(); }
    int IndexOf(const TkLookupTable* aTable) const { return fTables.IndexOf(aTable); }

    // Appends a new table with a new identity.
    TkLookupTable* AddTable(const QString& aName);
    // Appends an empty, unnamed table with the given identity (old project data brings
    // tables that must keep theirs).
    TkLookupTable* addTable(const TkGUID& aIDGUID);
    // Appends a copy (same identity, name and values) unless a table of that identity is here.
    void CloneTableByGUID(const TkLookupTable* aTable);
    void CloneTablesByGUID(const std::vector<TkLookupTable*>& aTables);
    // The first table of that identity.
    bool FindByGUID(const TkGUID& aGUID, TkLookupTable*& aLookupTable) const;
    void MoveTableDown(TkLookupTable* aLookupTable);
    void MoveTableUp(TkLookupTable* aLookupTable);
    // Unlinks the table from every column of the log format, then removes and frees it; its
    // former index, or -1 (nothing changed or freed) when it is not in this container.
    int RemoveTable(TkLookupTable* aTable);
    // Collapses tables of equal name into the earliest of them; see the implementation.
    void RemoveDuplicates();

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    TkLookupTable* addTable();

    TkLogFormat* fLogFormat;
    TkOwningList<TkLookupTable> fTables;
};
