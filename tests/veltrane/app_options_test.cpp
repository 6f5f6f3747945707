// The application's options for the server's limits: each lands where the server reads it,
// defaults stay when an option is absent, and a value out of range is refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"

namespace {

using veltrane::AppOptions;

// Takes the arguments by value, since argv needs writable strings that live through the call. The
// program name goes in before the pointers are taken: a later insert would move the strings and
// leave argv dangling. With no arguments argc is 1.
bool parse(std::vector<std::string> args, AppOptions &o, std::string *error) {
    args.insert(args.begin(), "veltrane-launch");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return veltrane::parseAppOptions(int(argv.size()), argv.data(), o, error);
}

TEST(AppOptions, LimitsAndTheirDefaults) {
    AppOptions defaults;
    std::string error;
    ASSERT_TRUE(parse({}, defaults, &error)) << error;
    EXPECT_EQ(defaults.limits.headTimeoutSeconds, 10u);
    EXPECT_EQ(defaults.limits.maxConnectionsPerAddress, 32u);
    EXPECT_EQ(defaults.maxSessionsPerAddress, 100u);
    // The cast comes before the shift so that it is done in std::size_t: 128 << 20 is 134217728
    // bytes, and 8 << 20 below is 8388608.
    EXPECT_EQ(defaults.maxSessionBytes, std::size_t(128) << 20);
    EXPECT_EQ(defaults.maxSessionBytesPerAddress, std::size_t(8) << 20);
    EXPECT_EQ(defaults.stopSeconds, 10u);
    EXPECT_EQ(defaults.limits.minDataRate, 500u);
    EXPECT_EQ(defaults.limits.dataRateGraceSeconds, 2u);

    AppOptions o;
    // The thirteen values differ from one another, so an option stored in another's field shows up
    // as a mismatch below.
    ASSERT_TRUE(parse({"--max-fields", "100", "--head-timeout", "5", "--body-timeout", "20", "--max-connections", "500",
                       "--max-connections-per-address", "8", "--host-lookup-timeout", "750",
                       "--max-sessions-per-address", "12", "--password-checks-per-minute", "6",
                       "--max-session-bytes", "2000000", "--max-session-bytes-per-address", "50000",
                       "--stop-seconds", "0", "--min-data-rate", "2000", "--data-rate-grace", "4"},
                      o, &error))
        << error;
    EXPECT_EQ(o.limits.maxFields, 100u);
    EXPECT_EQ(o.limits.headTimeoutSeconds, 5u);
    EXPECT_EQ(o.limits.bodyTimeoutSeconds, 20u);
    EXPECT_EQ(o.limits.maxConnections, 500u);
    EXPECT_EQ(o.limits.maxConnectionsPerAddress, 8u);
    EXPECT_EQ(o.limits.hostLookupTimeoutMs, 750u);
    EXPECT_EQ(o.maxSessionsPerAddress, 12u);
    EXPECT_EQ(o.passwordChecksPerMinute, 6u);
    EXPECT_EQ(o.maxSessionBytes, 2000000u);
    EXPECT_EQ(o.maxSessionBytesPerAddress, 50000u);
    // Zero is a valid value here, whereas --head-timeout refuses it in the table below.
    EXPECT_EQ(o.stopSeconds, 0u);
    EXPECT_EQ(o.limits.minDataRate, 2000u);
    EXPECT_EQ(o.limits.dataRateGraceSeconds, 4u);

    struct Bad {
        std::vector<std::string> args;
        // The message repeats the argument as it was typed, in quotes. An option that ends the
        // command line has no value to quote and gets its own wording.
        const char *message;
    } bad[] = {
        {{"--head-timeout", "0"}, "bad value \"0\" for --head-timeout"},
        {{"--max-connections-per-address", "-1"}, "bad value \"-1\" for --max-connections-per-address"},
        {{"--max-fields", "4"}, "bad value \"4\" for --max-fields"},
        {{"--password-checks-per-minute"}, "--password-checks-per-minute needs a value"},
        {{"--max-session-bytes-per-address", "100"}, "bad value \"100\" for --max-session-bytes-per-address"},
    };
    // The error string is shared by the cases, but their messages all differ, so a refusal that
    // left the previous text in place would fail the comparison.
    for (const Bad &b : bad) {
        AppOptions x;
        EXPECT_FALSE(parse(b.args, x, &error)) << b.message;
        EXPECT_EQ(error, b.message);
    }
}

}  // namespace
