// Walks over lists of radios made in advance whose visits broadcast: a listener may free
// radios of the list (the visited one included), free the list's owner, make new radios
// (at a freed one's address too) or walk again; the walk visits exactly the listed radios
// that are alive when their turn comes.
#include "core/tk_radio.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// A radio with a name, whose broadcasts its listeners hear.
class Named : public TkRadio {
public:
    explicit Named(std::string aName) : name(std::move(aName)) {}
    ~Named() override { StopListeningToAll(); }
    std::string name;
};

// Calls onHear whenever it hears something.
class Listener : public TkRadio {
public:
    ~Listener() override { StopListeningToAll(); }
    std::function<void(TkRadio*)> onHear;

protected:
    void doReceive(TkRadio* aSender) override
    {
        if (onHear)
            onHear(aSender);
    }
};

// Owns its items, listed as the logs of the model list theirs.
class Owner : public TkRadio {
public:
    ~Owner() override
    {
        // The list goes with the owner: what a walk still read of it would be no item.
        std::fill(list.begin(), list.end(), nullptr);
        StopListeningToAll();
    }
    Named* add(const std::string& aName)
    {
        items.push_back(std::make_unique<Named>(aName));
        list.push_back(items.back().get());
        return items.back().get();
    }
    void drop(Named* aItem)
    {
        std::erase(list, aItem);
        std::erase_if(items, [aItem](const auto& aOwned) { return aOwned.get() == aItem; });
    }
    std::vector<std::unique_ptr<Named>> items;
    std::vector<Named*> list;
};

// Adds radios named aNames to aOwner, in order, each listened to by aListener.
void addListened(Owner& aOwner, Listener& aListener, std::initializer_list<const char*> aNames)
{
    for (const char* name : aNames)
        aListener.ListenTo(aOwner.add(name));
}

} // namespace

// Visiting a radio broadcasts; the listener frees a later radio of the list and makes new
// ones, which may take the freed one's address; then it frees the radio being visited. The
// walk goes on with the radios that are still the listed ones.
TEST(FreedRadios, AWalkVisitsOnlyTheListedRadiosStillAlive)
{
    Owner owner;
    Listener listener;
    addListened(owner, listener, {"a", "b", "c", "d"});
    std::vector<std::string> visited;
    listener.onHear = [&](TkRadio* aSender) {
        auto* item = static_cast<Named*>(aSender);
        if (item->name == "a") {
            owner.drop(owner.list[2]); // c
            // Made where c was, as often as not: it is not c.
            for (int i = 0; i < 4; ++i)
                listener.ListenTo(owner.add("new"));
        } else if (item->name == "b") {
            owner.drop(item);
        }
    };
    kForEachLive(owner.list, [&](Named* aItem) {
        visited.push_back(aItem->name);
        aItem->Transmit();
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b", "d"}));
    std::vector<std::string> left;
    for (Named* item : owner.list)
        left.push_back(item->name);
    EXPECT_EQ(left, (std::vector<std::string>{"a", "d", "new", "new", "new", "new"}));
}

// A walk inside a visit of another: what the inner walk's listeners free, the outer walk
// passes over too, also once the inner walk has ended.
TEST(FreedRadios, WalksNestAndEachPassesOverWhatAnyFreed)
{
    Owner owner;
    Listener listener;
    addListened(owner, listener, {"a", "b", "c", "d"});
    std::vector<std::string> visited;
    listener.onHear = [&](TkRadio* aSender) {
        if (static_cast<Named*>(aSender)->name == "b")
            owner.drop(owner.list[2]); // c, listed by both walks
    };
    kForEachLive(owner.list, [&](Named* aItem) {
        visited.push_back(aItem->name);
        if (aItem->name == "a") {
            kForEachLive(std::vector<Named*>{owner.list[1], owner.list[2]}, [&](Named* aInner) {
                visited.push_back("inner " + aInner->name);
                aInner->Transmit();
            });
        }
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "inner b", "b", "d"}));
}

// The listener frees the owner of the list being walked, and with it every item: the walk
// ends without touching the list or an item again.
TEST(FreedRadios, AListenerMayFreeTheOwnerOfTheListBeingWalked)
{
    auto owner = std::make_unique<Owner>();
    Listener listener;
    addListened(*owner, listener, {"a", "b", "c"});
    listener.onHear = [&](TkRadio*) { owner.reset(); };
    std::vector<std::string> visited;
    kForEachLive(owner->list, [&](Named* aItem) {
        visited.push_back(aItem ? aItem->name : std::string("a freed place"));
        if (aItem)
            aItem->Transmit();
    });
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(visited, (std::vector<std::string>{"a"}));
    EXPECT_EQ(listener.connectionCount(), 0);
}
