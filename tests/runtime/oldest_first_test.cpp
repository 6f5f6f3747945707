// The intrusive oldest-first list against a plain list of the same entries: any order of adds
// and removes (ends, middle, entries not in the list) leaves the same entries in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "runtime/oldest_first.h"

namespace {

struct Entry {
    int number = 0;
    ort::OldestFirst<Entry>::Link waiting;
};

std::vector<int> walk(const ort::OldestFirst<Entry> &list) {
    std::vector<int> seen;
    for (Entry *e = list.front(); e; e = list.after(e)) seen.push_back(e->number);
    return seen;
}

TEST(OldestFirst, KeepsTheOrderOfAPlainListUnderAnyAddsAndRemoves) {
    std::vector<Entry> entries(12);
    for (size_t i = 0; i < entries.size(); i++) entries[i].number = static_cast<int>(i);
    ort::OldestFirst<Entry> list;
    std::list<int> model;
    std::mt19937 random(42);
    for (int step = 0; step < 5000; step++) {
        Entry &e = entries[random() % entries.size()];
        const bool in = std::find(model.begin(), model.end(), e.number) != model.end();
        if (random() % 2) {
            list.remove(&e);  // also when it is not in the list: nothing happens
            model.remove(e.number);
        } else if (!in) {
            list.push(&e);
            model.push_back(e.number);
        }
        ASSERT_EQ(walk(list), std::vector<int>(model.begin(), model.end())) << "step " << step;
        ASSERT_EQ(e.waiting.in, std::find(model.begin(), model.end(), e.number) != model.end());
    }
}

TEST(OldestFirst, ACopiedEntryStartsOutsideEveryList) {
    Entry a, b;
    a.number = 1;
    ort::OldestFirst<Entry> list;
    list.push(&a);
    Entry copy = a;
    b = a;
    EXPECT_FALSE(copy.waiting.in);
    EXPECT_FALSE(b.waiting.in);
    list.remove(&copy);  // not in the list: a stays
    list.remove(&b);
    EXPECT_EQ(walk(list), std::vector<int>{1});
}

}  // namespace
