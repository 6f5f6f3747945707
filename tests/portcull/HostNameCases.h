// Host-name add/probe sequences shared by the plain tree test and the access mode tests.
#pragma once

#include <utility>
#include <vector>

// Holds test data only: each case lists names to add, in order, to an empty tree, then names to
// probe with the expected answer. A name covers itself and what lies below it, label by label, so
// "b.c" covers "x.b.c" but not "ab.c". The order of adding is part of a case, as the pairs of
// shorter and longer names show.
struct HostNameCase {
    const char *name;
    std::vector<const char *> added;
    std::vector<std::pair<const char *, bool>> probes;
};

// A refused name leaves nothing behind: "1host.b.c" is expected to match only because "b.c" covers
// it, while "0abc.org" matches neither itself nor "abc.org".
inline const std::vector<HostNameCase> kHostNameCases = {
    {"one_name_covers_below_it",
     {"b.c"},
     {{"b.c", true}, {"x.b.c", true}, {"X.B.C", true}, {"y.x.b.c", true}, {"ab.c", false},
      {"c", false}, {"b.d", false}, {"b.c.d", false}}},
    {"shorter_then_longer_keeps_shorter",
     {"example.com", "www.example.com"},
     {{"example.com", true}, {"www.example.com", true}, {"mail.example.com", true}}},
    {"longer_then_shorter_keeps_shorter",
     {"www.example.com", "example.com"},
     {{"example.com", true}, {"www.example.com", true}, {"mail.example.com", true}}},
    {"longer_alone",
     {"x.b.c"},
     {{"x.b.c", true}, {"z.x.b.c", true}, {"y.b.c", false}, {"b.c", false}}},
    {"numeric_label_refuses_whole_name",
     {"b.c", "1host.b.c", "1.2.3.4/0", "0abc.org", "x.-5"},
     {{"b.c", true}, {"1host.b.c", true}, {"abc.org", false}, {"0abc.org", false}, {"x.-5", false},
      {"1.2.3.4/0", false}}},
    {"label_that_reads_as_zero_is_a_name",
     {"+0.example", "x0.example"},
     {{"+0.example", true}, {"x0.example", true}, {"0.example", false}}},
    {"case_ignored_when_adding",
     {"WWW.Example.ORG"},
     {{"www.example.org", true}, {"a.WWW.EXAMPLE.org", true}}},
    {"empty_labels_are_labels",
     {"a..b", ".c"},
     {{"a..b", true}, {"a.b", false}, {".c", true}, {"x..c", true}, {"c", false}}},
    {"siblings",
     {"a.example.com", "b.example.com"},
     {{"a.example.com", true}, {"b.example.com", true}, {"c.example.com", false},
      {"example.com", false}}},
    {"empty_tree", {}, {{"example.com", false}, {"", false}}},
};
