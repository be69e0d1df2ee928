// The safe sort: a permutation of its input whatever the comparison, the same on every run,
// stable, with NaN keys after every number.
#include "core/tk_safe_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Quiet NaN and infinity are the edge keys: the expected orders put every NaN after +infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The id is the element's place in the made input, so results can be compared as plain id lists.
struct Point {
    double x = 0;
    double y = 0;
    int id = 0;
};

// Points in one row (within 30 px of height) are ordered by X, others by Y. Not transitive:
// A(10, 0) > B(5, 25) > C(0, 50) by rows, yet A < C by height.
bool rowOrder(const Point& a, const Point& b)
{
    // With the points of the comment above: B before A since |25 - 0| = 25 < 30 and 5 < 10; C
    // before B since |50 - 25| = 25 and 0 < 5; A before C since |0 - 50| = 50 falls through to 0 <
    // 50.
    if (std::fabs(a.y - b.y) < 30)
        return a.x < b.x;
    return a.y < b.y;
}

// Keeps input order, so two sorted vectors compare equal only when their ids appear in the same
// sequence.
std::vector<int> ids(const std::vector<Point>& aPoints)
{
    std::vector<int> result;
    for (const Point& p : aPoints)
        result.push_back(p.id);
    return result;
}

// The fixed seed gives the same points on every call, and the three-point cycle is always
// included. Ids equal the creation index, so for aCount of 3 or more the ids are exactly 0 to
// aCount - 1. The shuffle uses the same engine after the coordinates, so the cycle lands in
// scattered places.
std::vector<Point> scatteredPoints(int aCount)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> coordinate(0, 2000);
    std::vector<Point> points = {{10, 0, 0}, {5, 25, 1}, {0, 50, 2}};
    for (int i = 3; i < aCount; ++i)
        points.push_back({coordinate(random), coordinate(random), i});
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

TEST(SafeSort, TheCycleOfThreePointsEndsAsAPermutation)
{
    const Point a{10, 0, 0};
    const Point b{5, 25, 1};
    const Point c{0, 50, 2};
    // These asserts prove the comparison really is cyclic, so the loop below tests an inconsistent
    // order and not a valid one.
    ASSERT_TRUE(rowOrder(b, a));
    ASSERT_TRUE(rowOrder(c, b));
    ASSERT_TRUE(rowOrder(a, c));
    // All six starting arrangements, so no input order lets the sort avoid meeting the cycle.
    std::vector<std::vector<Point>> orders = {{a, b, c}, {a, c, b}, {b, a, c},
                                              {b, c, a}, {c, a, b}, {c, b, a}};
    for (auto& order : orders) {
        std::vector<Point> sorted = order;
        kSafeSort(sorted, rowOrder);
        std::vector<int> got = ids(sorted);
        // Sorting the ids drops the order and checks only that each element is present once, none
        // lost or duplicated.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    }
}

TEST(SafeSort, ThousandsOfPointsWithAnInconsistentOrder)
{
    const std::vector<Point> input = scatteredPoints(5000);
    std::vector<Point> first = input;
    kSafeSort(first, rowOrder);
    std::vector<int> sortedIds = ids(first);
    std::sort(sortedIds.begin(), sortedIds.end());
    // The expected multiset of ids is 0 to 4999, one each.
    std::vector<int> all(input.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    EXPECT_EQ(sortedIds, all);
    // The same result on every run.
    for (int run = 0; run < 3; ++run) {
        std::vector<Point> again = input;
        kSafeSort(again, rowOrder);
        EXPECT_EQ(ids(again), ids(first));
    }
}

TEST(SafeSort, ByKeyIsStableAndPutsNaNLast)
{
    struct Item {
        double key = 0;
        int id = 0;
    };
    // Expected trace: -inf (3), then -0.0 (7) and 0.0 (8) compare equal, so stability keeps 7
    // first. The three 1 keys keep 2, 5, 9. Then 3 (0), +inf (6), and the NaNs in input order, 1
    // then 4.
    std::vector<Item> items = {{3, 0}, {kNaN, 1}, {1, 2},    {-kInf, 3}, {kNaN, 4},
                               {1, 5}, {kInf, 6}, {-0.0, 7}, {0.0, 8},   {1, 9}};
    kSafeSortByKey(items, [](const Item& i) { return i.key; });
    std::vector<int> order;
    for (const Item& i : items)
        order.push_back(i.id);
    EXPECT_EQ(order, (std::vector<int>{3, 7, 8, 2, 5, 9, 0, 6, 1, 4}));

    // Keys are computed once per element.
    int calls = 0;
    std::vector<double> values(1000);
    std::mt19937 random(7);
    for (double& v : values)
        v = (random() % 10 == 0) ? kNaN : static_cast<double>(random() % 100);
    kSafeSortByKey(values, [&](double v) {
        ++calls;
        return v;
    });
    // 1000 calls for 1000 elements means the key is taken once each, not once per comparison.
    EXPECT_EQ(calls, 1000);
    // With no NaN present this is end(), and both checks below still hold on the empty tail.
    const auto firstNaN =
        std::find_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    EXPECT_TRUE(std::is_sorted(values.begin(), firstNaN));
    EXPECT_TRUE(std::all_of(firstNaN, values.end(), [](double v) { return std::isnan(v); }));
}

// Inputs made of ascending runs (sorted, reversed, a few runs, an odd number of runs, random)
// end as std::stable_sort leaves them: runs of any length and count merge stably.
TEST(SafeSort, RunsOfAnyShapeMergeAsAStableSort)
{
    struct Item {
        int key = 0;
        int id = 0;
    };
    // Only the key is compared, so equal keys differ only by id, which exposes whether the sort is
    // stable.
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::mt19937 random(99);
    std::vector<std::vector<int>> inputs = {{1, 2, 2, 3, 5},
                                            {5, 4, 3, 2, 1, 0},
                                            {1, 3, 5, 0, 2, 4, 1, 1},
                                            {2, 3, 0, 1, 0, 4, 5, 1, 2},
                                            {4, 4, 4, 4},
                                            {3, 1}};
    // Random inputs of these sizes with keys 0 to 7 give many ties and many short runs.
    for (int n : {7, 64, 513}) {
        std::vector<int> keys(static_cast<std::size_t>(n));
        for (int& k : keys)
            k = static_cast<int>(random() % 8);
        inputs.push_back(keys);
    }
    for (const std::vector<int>& keys : inputs) {
        std::vector<Item> items;
        for (int key : keys)
            items.push_back({key, static_cast<int>(items.size())});
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(), byKey);
        kSafeSort(items, byKey);
        std::vector<int> got;
        std::vector<int> want;
        for (std::size_t i = 0; i < items.size(); ++i) {
            got.push_back(items[i].id);
            want.push_back(expected[i].id);
        }
        EXPECT_EQ(got, want) << "input of " << keys.size();
    }
}

TEST(SafeSort, LessNaNLast)
{
    struct Case {
        double a, b;
        bool less;
    };
    // NaN against NaN is false both ways, so NaNs are equivalent to each other, and +infinity
    // comes before NaN.
    const Case cases[] = {{1, 2, true},       {2, 1, false},    {1, 1, false},
                          {1, kNaN, true},    {kNaN, 1, false}, {kNaN, kNaN, false},
                          {kInf, kNaN, true}, {-kInf, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(kLessNaNLast(c.a, c.b), c.less) << c.a << " " << c.b;
}

TEST(SafeSort, EmptyAndSingleLists)
{
    std::vector<Point> none;
    kSafeSort(none, rowOrder);
    EXPECT_TRUE(none.empty());
    std::vector<Point> one = {{1, 2, 9}};
    kSafeSort(one, rowOrder);
    EXPECT_EQ(ids(one), (std::vector<int>{9}));
}

} // namespace
