// Mutations of the Gate's three kinds of configuration file (Portcull.conf, the vault's own
// Portcull.conf, the users file), each served over real sockets: the server never serves what
// the unbroken rules refuse unless it refused to start, and a refusal to start ends with
// status 1 naming the file.
//
// The mutations are the slips of an editor: a structural character put in or left out, a
// word in another case, a line twice, a file cut short, a stray byte (NUL, a control byte, a
// byte-order mark). None of them writes a different rule that the reader must accept, so the
// rules that stand are the unbroken ones or none. A few run in every test run;
// PORTCULL_MUTATIONS=n runs n per file and PORTCULL_MUTATION_SEED=s starts elsewhere.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "GateCopy.h"

namespace {

using ptest::GateCopy;
using ptest::GateRun;

std::size_t envNumber(const char *name, std::size_t fallback) {
    const char *text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// One slip in the text, described for the failure message.
std::string mutate(std::string &text, std::mt19937 &rng) {
    auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
    static const std::string kStructural = "{}();=,\"";
    static const std::string kOdd[] = {std::string(1, '\0'), "\x01", "\xff", "\xEF\xBB\xBF"};
    switch (pick(6)) {
    case 0: {  // a structural character put in
        std::size_t at = pick(text.size() + 1);
        char ch = kStructural[pick(kStructural.size())];
        text.insert(at, 1, ch);
        return std::string("inserted '") + ch + "' at " + std::to_string(at);
    }
    case 1: {  // a structural character left out
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < text.size(); i++)
            if (kStructural.find(text[i]) != std::string::npos) places.push_back(i);
        if (places.empty()) return "nothing";
        std::size_t at = places[pick(places.size())];
        char ch = text[at];
        text.erase(at, 1);
        return std::string("deleted '") + ch + "' at " + std::to_string(at);
    }
    case 2: {  // a word in another case
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < text.size(); i++)
            if (std::isalpha(static_cast<unsigned char>(text[i])) &&
                (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))))
                starts.push_back(i);
        if (starts.empty()) return "nothing";
        std::size_t at = starts[pick(starts.size())];
        bool upper = pick(2);
        std::size_t i = at;
        for (; i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])); i++)
            text[i] = char(upper ? std::toupper(static_cast<unsigned char>(text[i]))
                                 : std::tolower(static_cast<unsigned char>(text[i])));
        return std::string(upper ? "upper" : "lower") + "-cased the word at " + std::to_string(at);
    }
    case 3: {  // a line twice
        std::size_t at = pick(text.size());
        std::size_t from = text.rfind('\n', at);
        from = from == std::string::npos ? 0 : from + 1;
        std::size_t to = text.find('\n', at);
        to = to == std::string::npos ? text.size() : to + 1;
        std::string line = text.substr(from, to - from);
        text.insert(to, line.back() == '\n' ? line : "\n" + line);
        return "doubled the line at " + std::to_string(from);
    }
    case 4: {  // cut short
        std::size_t at = pick(text.size());
        text.resize(at);
        return "cut at " + std::to_string(at);
    }
    default: {  // a stray byte
        std::size_t at = pick(text.size() + 1);
        const std::string &odd = kOdd[pick(std::size(kOdd))];
        text.insert(at, odd);
        return "inserted byte " + std::to_string(static_cast<unsigned char>(odd[0])) + " at " + std::to_string(at);
    }
    }
}

class Mutated : public ::testing::TestWithParam<const char *> {};

TEST_P(Mutated, NeverServesWhatTheRulesRefuseUnlessItRefusedToStart) {
    const std::string file = GetParam();
    const std::size_t runs = envNumber("PORTCULL_MUTATIONS", 6);
    const std::size_t seed = envNumber("PORTCULL_MUTATION_SEED", 41) + std::hash<std::string>{}(file);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::size_t refusedToStart = 0;
    for (std::size_t n = 0; n < runs; n++) {
        GateCopy gate;
        std::string text = gate.read(file);
        std::string slip = mutate(text, rng);
        if (n % 3 == 2) slip += "; " + mutate(text, rng);  // now and then two
        gate.write(file, text);
        SCOPED_TRACE(file + ": " + slip);
        GateRun run(gate);
        if (!run.started()) {
            refusedToStart++;
            std::string log = run.log();
            EXPECT_TRUE(run.exited()) << "ended by signal " << run.status() << "\n" << log;
            EXPECT_EQ(run.status(), 1) << log;
            EXPECT_NE(log.find(gate.path(file)), std::string::npos) << "the refusal does not name the file\n" << log;
            continue;
        }
        EXPECT_EQ(ptest::servedWhatTheRulesRefuse(run), "") << run.log();
    }
    RecordProperty("refused_to_start", std::to_string(refusedToStart));
}

INSTANTIATE_TEST_SUITE_P(GateFiles, Mutated,
                         ::testing::Values("Portcull.conf", "Vault.vl/Portcull.conf", "Members.users"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name = i.param;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
