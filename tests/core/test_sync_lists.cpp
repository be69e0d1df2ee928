// Sync lists (by position and by identity) and the identity dictionary.
#include "core/tk_dictionary.h"
#include "core/tk_radio.h"
#include "core/tk_simple_sync_list.h"
#include "core/tk_sync_list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A model object: a radio with a name.
class Item : public TkRadio {
public:
    // Originals are TkRadio objects; the tests compare them by object identity, never by name.
    explicit Item(std::string aName) : name(std::move(aName)) {}
    std::string name;
};

// A view copy that counts the live ones.
struct Copy {
    // alive is shared by every test, so tests that expect 0 or 2 rely on earlier tests having
    // freed their copies. Copying is deleted, so lists can only hold pointers.
    explicit Copy(std::string aName = {}) : name(std::move(aName)) { ++alive; }
    ~Copy() { --alive; }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    std::string name;
    static int alive;
};
int Copy::alive = 0;

// A model list as a container keeps it.
struct Model {
    std::vector<std::unique_ptr<Item>> items;

    // The pointer stays valid while the item remains in items; take, reorder or clear can destroy
    // it.
    Item* add(const std::string& name)
    {
        items.push_back(std::make_unique<Item>(name));
        return items.back().get();
    }
    // A caller that discards the result destroys the Item at once, as the removal tests do.
    // Returns nullptr when no name matches.
    std::unique_ptr<Item> take(const std::string& name)
    {
        for (auto it = items.begin(); it != items.end(); ++it) {
            if ((*it)->name == name) {
                std::unique_ptr<Item> item = std::move(*it);
                items.erase(it);
                return item;
            }
        }
        return nullptr;
    }
    // Every current name must be listed: an item left out is destroyed when items is replaced, and
    // an unknown name adds nullptr. With {"C", "A", "B"} on A, B, C the same three objects come
    // back in the new order.
    void reorder(const std::vector<std::string>& names)
    {
        std::vector<std::unique_ptr<Item>> sorted;
        for (const std::string& name : names)
            sorted.push_back(take(name));
        items = std::move(sorted);
    }
};

// Storage in which an item can be freed and another made at the same address.
class ReusedSlot {
public:
    // Placement new into one buffer, so each make returns the same address as the last.
    Item* make(const std::string& name) { return new (fStorage) Item(name); }
    // Runs only the destructor; the storage stays, ready for the next make. Each made item must be
    // freed before the next make and before the slot goes out of scope.
    static void free(Item* item) { item->~Item(); }

private:
    alignas(Item) unsigned char fStorage[sizeof(Item)];
};

// Null entries print as "<nil>", so lists that hold null copies still compare as names.
std::vector<std::string> namesOf(const TkCopyList<Copy>& copies)
{
    std::vector<std::string> names;
    for (const Copy* copy : copies)
        names.push_back(copy ? copy->name : "<nil>");
    return names;
}

// Runs the deletes queued by QObject::deleteLater; without this, or an event loop, they stay
// queued.
void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------
// TkSyncList: copies matched by position, refilled on every sync.

class PositionalSync : public ::testing::Test {
protected:
    PositionalSync()
    {
        // The make handler gets no original; the name is filled in separately by OnAssignToCopy,
        // which the positional list calls on each sync.
        list.OnMakeAnonCopy = [this](auto*, Copy*& copy) {
            copy = new Copy;
            made.push_back(copy);
        };
        list.OnAssignToCopy = [](auto*, Item* original, Copy* copy) {
            copy->name = original->name;
        };
        list.OnBeforeDeleteCopy = [this](auto*, Copy* copy) { deleted.push_back(copy->name); };
        list.OnAfterSync = [this](auto*) { ++afterSyncs; };
        for (const char* name : {"A", "B", "C"})
            model.add(name);
        // Only stores the source; the first test checks that no copy exists until Sync.
        list.SetOrigList(kOrigListOf<Item>(&model.items));
    }

    Model model;
    std::vector<Copy*> made;
    std::vector<std::string> deleted;
    int afterSyncs = 0;
    // The true argument is the owns flag that SyncListLifetime varies: these copies are freed by
    // the list.
    TkSyncList<Item, Copy> list{true};
};

TEST_F(PositionalSync, SettingAListOnlyStoresItAndSyncFillsOneCopyPerOriginal)
{
    EXPECT_EQ(list.CopyList().Count(), 0);
    EXPECT_EQ(afterSyncs, 0);
    list.Sync();
    EXPECT_EQ(namesOf(list.CopyList()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(afterSyncs, 1);
}

TEST_F(PositionalSync, RemovalRefillsCopiesInPlaceAndDeletesTheLast)
{
    list.Sync();
    const std::vector<Copy*> before = list.CopyList().Items();
    // The discarded pointer destroys B. Slots 0 and 1 are then assigned A and C, and slot 2, never
    // reassigned, is deleted while still named C.
    model.take("B");
    list.Sync();
    EXPECT_EQ(namesOf(list.CopyList()), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list.CopyList()[0], before[0]);
    EXPECT_EQ(list.CopyList()[1], before[1]);            // refilled, not moved
    EXPECT_EQ(deleted, (std::vector<std::string>{"C"})); // the third copy, still showing C
    EXPECT_EQ(Copy::alive, 2);
}

TEST_F(PositionalSync, ReorderRefillsWithoutMakingOrDeleting)
{
    list.Sync();
    // Same count before and after, so each slot is only reassigned.
    model.reorder({"C", "A", "B"});
    list.Sync();
    EXPECT_EQ(namesOf(list.CopyList()), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_TRUE(deleted.empty());
}

TEST_F(PositionalSync, NilOrEmptyOriginalListRemovesEveryCopyLastFirst)
{
    list.Sync();
    // Clearing the source syncs at once: afterSyncs goes from 1 to 2 with no Sync call.
    list.SetOrigList(nullptr);
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(afterSyncs, 2);
    EXPECT_EQ(list.CopyList().Count(), 0);
    EXPECT_EQ(Copy::alive, 0);

    list.SetOrigList(kOrigListOf<Item>(&model.items));
    list.Sync();
    deleted.clear();
    // An empty model through Sync has the same effect as a null source.
    model.items.clear();
    list.Sync();
    EXPECT_EQ(deleted, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(list.CopyList().Count(), 0);
}

TEST_F(PositionalSync, TryGetCopyFindsTheCopyAtTheOriginalsPosition)
{
    list.Sync();
    Copy* copy = nullptr;
    // Matching is by position: the second original maps to the copy at index 1.
    ASSERT_TRUE(list.TryGetCopy(model.items[1].get(), copy));
    EXPECT_EQ(copy->name, "B");

    // An Item outside the source gives false, and the out parameter keeps its old value, as the
    // next line checks.
    Item stranger("X");
    Copy* untouched = list.CopyList()[0];
    EXPECT_FALSE(list.TryGetCopy(&stranger, untouched));
    EXPECT_EQ(untouched, list.CopyList()[0]);
    EXPECT_FALSE(list.TryGetCopy(nullptr, untouched));

    // After Clear no copies exist, so even a listed original is not found.
    list.Clear();
    EXPECT_FALSE(list.TryGetCopy(model.items[0].get(), copy));
}

TEST_F(PositionalSync, AFailedSyncKeepsWhatItDidAndTryGetCopyStaysInBounds)
{
    // Throws on the third make, after two copies exist.
    list.OnMakeAnonCopy = [this](auto*, Copy*& copy) {
        if (made.size() == 2)
            throw std::runtime_error("no more");
        copy = new Copy;
        made.push_back(copy);
    };
    EXPECT_THROW(list.Sync(), std::runtime_error);
    EXPECT_EQ(list.CopyList().Count(), 2);
    Copy* copy = nullptr;
    // The third original's position, 2, lies past the two copies, so the lookup answers false and
    // copy stays nullptr.
    EXPECT_FALSE(list.TryGetCopy(model.items[2].get(), copy));
    EXPECT_EQ(copy, nullptr);
}

TEST_F(PositionalSync, TryGetCopyNeverTakesANewRadioAtAFreedOnesAddress)
{
    ReusedSlot slot;
    Item* b = slot.make("B");
    std::vector<Item*> originals{model.items[0].get(), b};
    // A callable that returns a vector also serves as the source; it reads originals at each sync,
    // so later edits are seen.
    list.SetOrigList([&originals] { return originals; });
    list.Sync();
    ReusedSlot::free(b);
    Item* d = slot.make("D");
    ASSERT_EQ(static_cast<void*>(d), static_cast<void*>(b));
    Copy* copy = nullptr;
    // D sits at B's old address but is a different object, so it has no copy until a sync lists
    // it.
    EXPECT_FALSE(list.TryGetCopy(d, copy));
    originals[1] = d;
    list.Sync();
    ASSERT_TRUE(list.TryGetCopy(d, copy));
    EXPECT_EQ(copy->name, "D");
    // The list drops its originals before d is destroyed.
    list.SetOrigList(nullptr);
    ReusedSlot::free(d);
}

TEST(SyncListLifetime, DestroyingFreesOwnedCopiesWithoutAskingAndLeavesOthers)
{
    Model model;
    model.add("A");
    model.add("B");
    std::vector<std::unique_ptr<Copy>> external;
    int beforeDelete = 0;
    // The inner braces destroy the list on each pass; without ownership, external keeps the copies
    // alive and frees them when the test ends, so alive is back to 0 for later tests.
    for (bool owns : {true, false}) {
        {
            TkSyncList<Item, Copy> list(owns);
            list.OnMakeAnonCopy = [&](auto*, Copy*& copy) {
                copy = new Copy;
                if (!owns)
                    external.emplace_back(copy);
            };
            list.OnBeforeDeleteCopy = [&](auto*, Copy*) { ++beforeDelete; };
            list.SetOrigList(kOrigListOf<Item>(&model.items));
            list.Sync();
            EXPECT_EQ(Copy::alive, 2);
        }
        // Destroying this list calls OnBeforeDeleteCopy for neither owned nor unowned copies.
        EXPECT_EQ(beforeDelete, 0);
        EXPECT_EQ(Copy::alive, owns ? 0 : 2) << "owns " << owns;
    }
}

TEST(SyncListLifetime, WithoutAMakeHandlerNilCopiesAreAppended)
{
    Model model;
    model.add("A");
    TkSyncList<Item, Copy> list(true);
    std::vector<Copy*> assigned;
    list.OnAssignToCopy = [&](auto*, Item*, Copy* copy) { assigned.push_back(copy); };
    list.SetOrigList(kOrigListOf<Item>(&model.items));
    list.Sync();
    ASSERT_EQ(list.CopyList().Count(), 1);
    // No make handler leaves each new slot null, and OnAssignToCopy is still called with that null
    // copy.
    EXPECT_EQ(list.CopyList()[0], nullptr);
    EXPECT_EQ(assigned, (std::vector<Copy*>{nullptr}));
}

// ---------------------------------------------------------------------------
// TkSimpleSyncList: copies matched by identity, kept and reordered.

class IdentitySync : public ::testing::Test {
protected:
    IdentitySync()
    {
        // Built on the heap so tests can destroy it mid-test with reset and watch its destructor.
        list = std::make_unique<TkSimpleSyncList<Item, Copy>>(true);
        list->OnMakeCopy = [this](auto*, Item* original, Copy*& copy) {
            // Copies get lowercase names so expectations can tell a copy's name from its
            // original's.
            copy = new Copy(lower(original->name));
            made.push_back(original->name);
        };
        list->OnBeforeDeleteCopy = [this](auto*, Copy* copy) { deleted.push_back(copy->name); };
        list->OnAfterSync = [this](auto*) { ++afterSyncs; };
        for (const char* name : {"A", "B", "C"})
            model.add(name);
        list->SetOrigList(kOrigListOf<Item>(&model.items));
        // The fixture syncs once and resets the counters, so each test starts with copies a, b, c
        // and nothing recorded.
        list->Sync();
        made.clear();
        afterSyncs = 0;
    }

    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // Both dictionaries hold exactly the pairs of the copy list, in model order.
    void expectInvariant()
    {
        const auto& copies = list->CopyList();
        // A failed ASSERT here returns from this helper only; the test goes on.
        ASSERT_EQ(copies.Count(), static_cast<int>(model.items.size()));
        EXPECT_EQ(list->OrigCopyDic().Count(), copies.Count());
        EXPECT_EQ(list->CopyOrigDic().Count(), copies.Count());
        for (int i = 0; i < copies.Count(); ++i) {
            Item* original = model.items[static_cast<std::size_t>(i)].get();
            EXPECT_EQ(list->OrigCopyDic().GetItem(original), copies[i]);
            EXPECT_EQ(list->CopyOrigDic().GetItem(copies[i]), original);
            EXPECT_EQ(copies[i]->name, lower(original->name));
        }
    }

    // The list goes first: its destructor still reports to the members above it.
    Model model;
    std::vector<std::string> made;
    std::vector<std::string> deleted;
    int afterSyncs = 0;
    std::unique_ptr<TkSimpleSyncList<Item, Copy>> list;
};

TEST_F(IdentitySync, ReorderMovesTheSameCopiesIntoModelOrder)
{
    const std::vector<Copy*> before = list->CopyList().Items();
    model.reorder({"C", "A", "B"});
    list->Sync();
    // Matching is by identity, so the same three copy pointers move to C, A, B order.
    EXPECT_EQ(list->CopyList().Items(), (std::vector<Copy*>{before[2], before[0], before[1]}));
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(afterSyncs, 1);
    expectInvariant();
}

TEST_F(IdentitySync, RemovedAndAddedOriginalsDeleteAndMakeOnlyTheirCopies)
{
    model.take("B");
    model.add("D");
    list->Sync();
    // Only the changed originals cost work: one make for D, one delete for B's copy.
    EXPECT_EQ(made, (std::vector<std::string>{"D"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"b"}));
    EXPECT_EQ(namesOf(list->CopyList()), (std::vector<std::string>{"a", "c", "d"}));
    expectInvariant();
}

TEST_F(IdentitySync, OrphansSinkToTheEndAndGoLastFirst)
{
    model.add("D");
    model.add("E");
    list->Sync();
    deleted.clear();
    model.take("B");
    model.take("D");
    model.reorder({"E", "C", "A"});
    model.add("F");
    list->Sync();
    // made is not cleared between the two syncs, so D and E come from the first and F from the
    // second.
    EXPECT_EQ(made, (std::vector<std::string>{"D", "E", "F"}));
    // B and D lose their originals; the test name says orphans are moved to the end, here b then
    // d, and removed last first, giving d then b.
    EXPECT_EQ(deleted, (std::vector<std::string>{"d", "b"}));
    expectInvariant();
}

TEST_F(IdentitySync, ANewRadioAtAFreedOnesAddressGetsACopyOfItsOwn)
{
    ReusedSlot slot;
    Item* x = slot.make("X");
    std::vector<Item*> originals{model.items[0].get(), x};
    list->SetOrigList([&originals] { return originals; });
    list->Sync();
    Copy* oldCopy = list->CopyList()[1];
    ReusedSlot::free(x);
    Item* y = slot.make("Y");
    ASSERT_EQ(static_cast<void*>(y), static_cast<void*>(x));
    made.clear();
    deleted.clear();
    originals[1] = y;
    // Y shares X's address, yet it gets a new copy and X's copy is deleted.
    list->Sync();
    EXPECT_EQ(made, (std::vector<std::string>{"Y"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"x"}));
    EXPECT_EQ(namesOf(list->CopyList()), (std::vector<std::string>{"a", "y"}));
    Copy* copy = nullptr;
    ASSERT_TRUE(list->TryGetCopy(y, copy));
    EXPECT_NE(copy, oldCopy);
    list->SetOrigList(nullptr);
    ReusedSlot::free(y);
}

TEST_F(IdentitySync, NilOrEmptyOriginalListRemovesEveryCopyLastFirst)
{
    list->SetOrigList(nullptr);
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "b", "a"}));
    // The reset in the fixture makes this 1: setting a null source runs one sync.
    EXPECT_EQ(afterSyncs, 1);
    EXPECT_EQ(list->OrigCopyDic().Count(), 0);
    EXPECT_EQ(list->CopyOrigDic().Count(), 0);
    EXPECT_EQ(Copy::alive, 0);

    list->SetOrigList(kOrigListOf<Item>(&model.items));
    list->Sync();
    deleted.clear();
    model.items.clear();
    list->Sync();
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "b", "a"}));
    // With an empty model the invariant holds with zero copies and empty dictionaries.
    expectInvariant();
}

TEST_F(IdentitySync, DestroyingAsksForEveryCopyLastFirstAndFreesOwnedOnes)
{
    list.reset();
    // Unlike TkSyncList in SyncListLifetime, this list calls OnBeforeDeleteCopy for each copy
    // while being destroyed, last first.
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(Copy::alive, 0);
}

TEST_F(IdentitySync, AThrowingHandlerWhileDestroyingStillFreesEveryCopy)
{
    // Even when the handler throws, destroying the list still frees all three copies.
    list->OnBeforeDeleteCopy = [](auto*, Copy*) { throw std::runtime_error("handler"); };
    list.reset();
    EXPECT_EQ(Copy::alive, 0);
}

TEST_F(IdentitySync, AFailedMakeKeepsTheCopiesMadeSoFar)
{
    model.add("D");
    model.add("E");
    list->OnMakeCopy = [this](auto*, Item* original, Copy*& copy) {
        if (original->name == "E")
            throw std::runtime_error("no copy");
        copy = new Copy(lower(original->name));
    };
    EXPECT_THROW(list->Sync(), std::runtime_error);
    // D's copy, made before E threw, stays in both the list and the dictionaries.
    EXPECT_EQ(namesOf(list->CopyList()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(list->OrigCopyDic().Count(), 4);
    model.take("E");
    list->Sync();
    expectInvariant();
}

TEST_F(IdentitySync, ASyncAskedForFromAnEventRunsAfterThePass)
{
    bool grown = false;
    // sender is the list; grown stops the handler from adding and syncing again.
    list->OnMakeCopy = [&](auto* sender, Item* original, Copy*& copy) {
        copy = new Copy(lower(original->name));
        made.push_back(original->name);
        if (!grown) {
            grown = true;
            model.add("E");
            sender->Sync(); // as a model broadcast would
        }
    };
    model.add("D");
    list->Sync();
    // The nested Sync does not run inside the handler; the outer call still makes E's copy after
    // D's, and OnAfterSync fires once.
    EXPECT_EQ(made, (std::vector<std::string>{"D", "E"}));
    EXPECT_EQ(afterSyncs, 1);
    expectInvariant();
}

TEST_F(IdentitySync, TryGetCopyAnswersOnlyForOriginalsWithACopy)
{
    Copy* copy = nullptr;
    ASSERT_TRUE(list->TryGetCopy(model.items[2].get(), copy));
    EXPECT_EQ(copy->name, "c");
    // Same name as the third original but another object, so the lookup fails and leaves the out
    // parameter alone.
    Item stranger("C");
    Copy* untouched = copy;
    EXPECT_FALSE(list->TryGetCopy(&stranger, untouched));
    EXPECT_EQ(untouched, copy);
}

// ---------------------------------------------------------------------------
// Copies that are QObjects (widgets, forms).

class Card : public QObject {
public:
    // Card is a QObject so QPointer can tell when it has been destroyed.
    std::function<void()> onClick;
    int clicks = 0;
    // Like a button's handler: the object is used again after its handler returns.
    void click()
    {
        // onClick may remove this card from its list; the increment after it then touches the
        // card, so the card must still exist.
        onClick();
        ++clicks;
    }
};

TEST(QObjectCopies, ACardRemovedFromItsOwnHandlerLivesUntilTheHandlerReturns)
{
    Model model;
    model.add("A");
    model.add("B");
    TkSimpleSyncList<Item, Card> list(true);
    list.OnMakeCopy = [&](auto*, Item* original, Card*& copy) {
        copy = new Card;
        // model and list are captured by reference; the name is copied because the original is
        // destroyed by take.
        copy->onClick = [&model, &list, name = original->name] {
            model.take(name);
            list.Sync();
        };
    };
    list.SetOrigList(kOrigListOf<Item>(&model.items));
    list.Sync();
    QPointer<Card> cardB = list.CopyList()[1];
    cardB->click();
    // Removed from the list but not yet destroyed: the QPointer is still set and the click count
    // still goes up.
    ASSERT_FALSE(cardB.isNull());
    EXPECT_EQ(cardB->clicks, 1);
    EXPECT_EQ(list.CopyList().Count(), 1);
    flushDeferredDeletes();
    EXPECT_TRUE(cardB.isNull());
    // Clearing the source and flushing again frees card A before model and list go out of scope.
    list.SetOrigList(nullptr);
    flushDeferredDeletes();
}

TEST(QObjectCopies, ACopyDestroyedElsewhereIsNeitherReportedNorFreedAgain)
{
    Model model;
    model.add("A");
    model.add("B");
    auto list = std::make_unique<TkSimpleSyncList<Item, Card>>(true);
    list->OnMakeCopy = [](auto*, Item*, Card*& copy) { copy = new Card; };
    std::vector<Card*> reported;
    list->OnBeforeDeleteCopy = [&](auto*, Card* copy) { reported.push_back(copy); };
    list->SetOrigList(kOrigListOf<Item>(&model.items));
    list->Sync();
    Card* first = list->CopyList()[0];
    // Destroys card B behind the list's back.
    delete list->CopyList()[1];
    list.reset();
    // Only the card still alive is reported on destruction.
    EXPECT_EQ(reported, (std::vector<Card*>{first}));
    flushDeferredDeletes();
}

TEST(QObjectCopies, AnOwnerSuppliedDeleterReplacesDeleteLater)
{
    Model model;
    model.add("A");
    TkSyncList<Item, Card> list(true);
    list.OnMakeAnonCopy = [](auto*, Card*& copy) { copy = new Card; };
    std::vector<Card*> freed;
    // The deleter receives each removed copy and deletes it at once, so no deferred delete needs
    // flushing.
    list.SetCopyDeleter([&](Card* copy) {
        freed.push_back(copy);
        delete copy;
    });
    list.SetOrigList(kOrigListOf<Item>(&model.items));
    list.Sync();
    Card* card = list.CopyList()[0];
    model.items.clear();
    list.Sync();
    EXPECT_EQ(freed, (std::vector<Card*>{card}));
}

// ---------------------------------------------------------------------------
// TkDictionary

struct Value {
    // k1 and k2 hold the same content, so two entries show that keys are matched by object, not by
    // value.
    int content = 0;
};

TEST(Dictionary, KeysAreObjectsNotTheirContent)
{
    Value k1{7}, k2{7}, v1{1}, v2{2};
    TkDictionary<Value, Value> dic;
    dic.Add(&k1, &v1);
    dic.Add(&k2, &v2);
    EXPECT_EQ(dic.Count(), 2);
    EXPECT_EQ(dic.GetItem(&k1), &v1);
    EXPECT_EQ(dic[&k2], &v2);

    try {
        // A duplicate key throws EkException and leaves the first value in place.
        dic.Add(&k1, &v2);
        FAIL() << "duplicate key accepted";
    } catch (const EkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Duplicates not allowed"));
    }
    EXPECT_EQ(dic.GetItem(&k1), &v1);

    dic.Remove(&k1);
    dic.Remove(&k1); // absent: ignored
    Value* found = &v1;
    // A failed TryGetValue sets the out parameter to nullptr, here overwriting &v1.
    EXPECT_FALSE(dic.TryGetValue(&k1, found));
    EXPECT_EQ(found, nullptr);
    try {
        dic.GetItem(&k1);
        FAIL() << "absent key answered";
    } catch (const EkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Item not found"));
    }
    EXPECT_TRUE(dic.TryGetValue(&k2, found));
    EXPECT_EQ(found, &v2);
    dic.Clear();
    EXPECT_EQ(dic.Count(), 0);
}

TEST(Dictionary, ARadioFreedAndRemadeAtTheSameAddressIsAnotherKey)
{
    ReusedSlot slot;
    Value value;
    TkDictionary<Item, Value> dic;
    Item* first = slot.make("first");
    dic.Add(first, &value);
    // firstId is taken while first is alive, so its entry can still be removed after the object is
    // gone.
    const TkObjectId firstId = kObjectId(first);
    ReusedSlot::free(first);
    Item* second = slot.make("second");
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    // second occupies first's address but is another object, so it is not a key yet.
    EXPECT_FALSE(dic.ContainsKey(second));
    dic.Add(second, &value);
    EXPECT_EQ(dic.Count(), 2);
    // Removes the stale entry by id alone, leaving only second's.
    dic.RemoveById(firstId);
    EXPECT_TRUE(dic.ContainsKey(second));
    EXPECT_EQ(dic.Count(), 1);
    ReusedSlot::free(second);
}

} // namespace
