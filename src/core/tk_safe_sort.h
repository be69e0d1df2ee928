#pragma once
// One sort for model lists whose comparisons may be inconsistent: points compared "within
// one core diameter" are not transitive, and NaN keys break any order. std::sort and
// std::stable_sort have undefined behaviour with such comparisons (std::sort can read past
// the range); this merge sort only ever compares elements inside the range and always ends
// with a permutation of its input, the same one on every run. It is stable.
//
// Keys are computed once per element before sorting, never in a comparison.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// Orders doubles ascending with every NaN after every number (NaNs equal among themselves).
inline bool kLessNaNLast(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// Sorts aItems stably by aLess(a, b), which may be inconsistent.
//
// A natural merge sort: one pass finds the runs in which no element is less than the one
// before it, then neighbouring runs are merged pairwise until one is left. A list already in
// order costs n - 1 comparisons and no moves, which is the usual case of a list sorted again
// after a small change.
template <typename T, typename Less> void kSafeSort(std::vector<T>& aItems, Less aLess)
{
    const std::size_t n = aItems.size();
    if (n < 2)
        return;
    // The end of every run.
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < n; ++i)
        if (aLess(aItems[i], aItems[i - 1]))
            ends.push_back(i);
    ends.push_back(n);
    if (ends.size() == 1)
        return;
    std::vector<T> buffer(n);
    std::vector<T>* from = &aItems;
    std::vector<T>* to = &buffer;
    std::vector<std::size_t> merged;
    while (ends.size() > 1) {
        merged.clear();
        std::size_t left = 0;
        for (std::size_t r = 0; r < ends.size(); r += 2) {
            const std::size_t mid = ends[r];
            const std::size_t right = r + 1 < ends.size() ? ends[r + 1] : mid;
            std::size_t i = left;
            std::size_t j = mid;
            std::size_t k = left;
            // Take from the right run only when it is strictly less: stable.
            while (i < mid && j < right)
                (*to)[k++] = aLess((*from)[j], (*from)[i]) ? std::move((*from)[j++])
                                                           : std::move((*from)[i++]);
            while (i < mid)
                (*to)[k++] = std::move((*from)[i++]);
            while (j < right)
                (*to)[k++] = std::move((*from)[j++]);
            merged.push_back(right);
            left = right;
        }
        ends.swap(merged);
        std::swap(from, to);
    }
    if (from != &aItems)
        aItems = std::move(*from);
}

// Sorts aItems stably by a key computed once per element (aKey(item) -> double), NaN keys
// last.
template <typename T, typename KeyOf> void kSafeSortByKey(std::vector<T>& aItems, KeyOf aKey)
{
    std::vector<std::pair<double, T>> keyed;
    keyed.reserve(aItems.size());
    for (auto& item : aItems)
        keyed.emplace_back(aKey(item), std::move(item));
    kSafeSort(keyed, [](const auto& a, const auto& b) { return kLessNaNLast(a.first, b.first); });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        aItems[i] = std::move(keyed[i].second);
}
