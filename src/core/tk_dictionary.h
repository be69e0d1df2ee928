#pragma once
// A typed identity map from objects to objects. Keys are compared by identity,
// never by content: two distinct objects with equal content are two keys.
//
// The identity of an object is its address; a radio adds its serial, so a radio
// that was freed and another made later at the same address are two different
// keys. Reading the serial needs the key alive: Add, Remove, TryGetValue and
// GetItem take live objects (or nullptr). A key whose object may already be gone
// is removed through the identity noted while it was alive (RemoveById).
#include "core/ek_exception.h"
#include "core/tk_radio.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <unordered_map>

// The identity of one object: its address and, for a radio, its serial (0 otherwise).
struct TkObjectId {
    const void* address = nullptr;
    quint64 serial = 0;

    friend bool operator==(const TkObjectId&, const TkObjectId&) = default;
};

struct TkObjectIdHash {
    std::size_t operator()(const TkObjectId& id) const noexcept
    {
        const std::size_t a = std::hash<const void*>()(id.address);
        const std::size_t s = std::hash<quint64>()(id.serial);
        return a ^ (s + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// The identity of a live object (or of nullptr).
template <typename T> TkObjectId kObjectId(const T* object)
{
    if constexpr (std::is_base_of_v<TkRadio, T>) {
        if (object)
            return {static_cast<const void*>(object), object->serial()};
    }
    return {static_cast<const void*>(object), 0};
}

template <typename TKey, typename TValue> class TkDictionary {
public:
    TkDictionary() = default;
    TkDictionary(const TkDictionary&) = delete;
    TkDictionary& operator=(const TkDictionary&) = delete;

    // Adds the pair; a key already present raises "Duplicates not allowed".
    void Add(const TKey* aKey, TValue* aValue) { AddById(kObjectId(aKey), aValue); }
    void AddById(const TkObjectId& aKeyId, TValue* aValue)
    {
        if (!fDictionary.emplace(aKeyId, aValue).second)
            throw EkException(QStringLiteral("Duplicates not allowed"));
    }

    // Removes the pair; an absent key is ignored.
    void Remove(const TKey* aKey) { RemoveById(kObjectId(aKey)); }
    void RemoveById(const TkObjectId& aKeyId) { fDictionary.erase(aKeyId); }

    void Clear() { fDictionary.clear(); }

    // True and the value when the key is present; false and nullptr otherwise.
    bool TryGetValue(const TKey* aKey, TValue*& aValue) const
    {
        return TryGetValueById(kObjectId(aKey), aValue);
    }
    bool TryGetValueById(const TkObjectId& aKeyId, TValue*& aValue) const
    {
        const auto it = fDictionary.find(aKeyId);
        if (it == fDictionary.end()) {
            aValue = nullptr;
            return false;
        }
        aValue = it->second;
        return true;
    }

    bool ContainsKey(const TKey* aKey) const { return ContainsId(kObjectId(aKey)); }
    bool ContainsId(const TkObjectId& aKeyId) const { return fDictionary.contains(aKeyId); }

    // The value of a present key; an absent key raises "Item not found".
    TValue* GetItem(const TKey* aKey) const
    {
        const auto it = fDictionary.find(kObjectId(aKey));
        if (it == fDictionary.end())
            throw EkException(QStringLiteral("Item not found"));
        return it->second;
    }
    TValue* operator[](const TKey* aKey) const { return GetItem(aKey); }

    int GetCount() const { return static_cast<int>(fDictionary.size()); }
    int Count() const { return GetCount(); }

private:
    std::unordered_map<TkObjectId, TValue*, TkObjectIdHash> fDictionary;
};
