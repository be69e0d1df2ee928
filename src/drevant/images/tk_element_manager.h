#pragma once
// The per-image registry of the logged elements of one kind. An image holds one manager per
// kind; elements register and unregister themselves as they move between images, and the
// image never adds to them itself. The manager owns none of its elements.
//
// The manager of all elements (TkElementManager<TkImageElement>) and the managers of one kind
// keep their places in two different slots of the element.
#include "drevant/base/tk_slotted_registry.h"

#include <type_traits>
#include <vector>

class TkImageElement;

template <typename T> class TkElementManager {
public:
    TkElementManager() = default;
    TkElementManager(const TkElementManager&) = delete;
    TkElementManager& operator=(const TkElementManager&) = delete;

    // Appends aElement unless it is registered already.
    void regElement(T* aElement)
    {
        if (aElement)
            fElements.add(aElement, slotOf(aElement));
    }
    // Removes aElement; nothing when it is absent.
    void unregElement(const T* aElement)
    {
        if (aElement)
            fElements.remove(aElement, slotOf(aElement));
    }

    bool contains(const T* aElement) const
    {
        return aElement && fElements.contains(aElement, slotOf(aElement));
    }
    int Count() const { return fElements.Count(); }
    // The elements in registration order.
    std::vector<T*> Elements() const { return fElements.items(); }

private:
    static int* slotOf(const T* aElement)
    {
        if constexpr (std::is_same_v<T, TkImageElement>)
            return &aElement->registrySlots().image;
        else
            return &aElement->registrySlots().kind;
    }

    TkSlottedRegistry<T> fElements;
};
