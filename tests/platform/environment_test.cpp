/*
 * Checks that setting an environment variable honours the overwrite flag and that an empty name or
 * one containing '=' is refused, reading results back through getenv.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace {

std::string value_of(const char* name) {
    const char* value = std::getenv(name);
    // Keeps an unset variable distinct from one set to an empty string.
    return value == nullptr ? "(unset)" : value;
}

TEST(Environment, AVariableIsSetAndKeptOrReplacedAsAsked) {
    const char* name = "KVN_PLATFORM_ENVIRONMENT_TEST";
    ::unsetenv(name);
    EXPECT_TRUE(platform::set_environment_variable(name, "1", false));
    EXPECT_EQ(value_of(name), "1");
    EXPECT_TRUE(platform::set_environment_variable(name, "2", false));
    // The call above still returned true: keeping an existing value counts as success.
    EXPECT_EQ(value_of(name), "1") << "already set: kept";
    EXPECT_TRUE(platform::set_environment_variable(name, "3", true));
    EXPECT_EQ(value_of(name), "3");
    ::unsetenv(name);
}

TEST(Environment, NamesTheSystemCannotHoldAreRefused) {
    EXPECT_FALSE(platform::set_environment_variable("", "1", true));
    EXPECT_FALSE(platform::set_environment_variable("A=B", "1", true));
    EXPECT_EQ(value_of("A"), "(unset)");
}

} // namespace
