// Every test of core_tests runs with the core initialised.
#include "core_support.h"

static ::testing::Environment *const coreEnvironment =
    ::testing::AddGlobalTestEnvironment(new coretest::CoreEnvironment);
