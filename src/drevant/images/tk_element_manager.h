#pragma once
// The per-image registry of the logged elements of one kind. An image holds one manager per
// kind; elements register and unregister themselves as they move between images, and the
// image never adds to them itself. The manager owns none of its elements.
#include "drevant/images/tk_ordered_registry.h"

#include <vector>

template <typename T> class TkElementManager {
public:
    TkElementManager() = default;
    TkElementManager(const TkElementManager&) = delete;
    TkElementManager& operator=(const TkElementManager&) = delete;

    // Appends aElement unless it is registered already.
    void regElement(T* aElement) { fElements.add(aElement); }
    // Removes aElement; nothing when it is absent.
    void unregElement(const T* aElement) { fElements.remove(aElement); }

    bool contains(const T* aElement) const { return fElements.contains(aElement); }
    int Count() const { return fElements.Count(); }
    // The elements in registration order.
    std::vector<T*> Elements() const { return fElements.items(); }

private:
    TkOrderedRegistry<T> fElements;
};
