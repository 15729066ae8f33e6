#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/download.h"
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace {
using AnswerFunction = int(int);
constexpr const char* library_path = KVN_TEST_LIBRARY_PATH;

// Whether the process has `name` loaded, without loading it.
bool loaded(const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}
} // namespace

TEST(DynamicLibrary, LoadsALibraryAndFindsItsFunctionsAndData) {
    platform::DynamicLibrary library(library_path);
    ASSERT_TRUE(library.is_open()) << library.error();
    EXPECT_TRUE(library.error().empty());

    AnswerFunction* answer = library.function<AnswerFunction>("kvn_test_library_answer");
    ASSERT_NE(answer, nullptr) << library.error();
    EXPECT_EQ(answer(20), 41);

    auto* counter = static_cast<int*>(library.symbol("kvn_test_library_counter"));
    ASSERT_NE(counter, nullptr) << library.error();
    EXPECT_EQ(*counter, 41);

    // Moving hands over the loaded library; the moved-from object is closed.
    platform::DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.is_open());
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(moved.function<AnswerFunction>("kvn_test_library_answer"), answer);
    moved.close();
    EXPECT_FALSE(moved.is_open());
}

TEST(DynamicLibrary, AMissingLibraryIsReportedWithTheLoadersMessage) {
    const std::string missing = std::string(library_path) + ".missing";
    platform::DynamicLibrary library(missing);
    EXPECT_FALSE(library.is_open());
    EXPECT_FALSE(static_cast<bool>(library));
    EXPECT_NE(library.error().find(missing), std::string::npos) << library.error();

    EXPECT_EQ(library.symbol("kvn_test_library_answer"), nullptr);
    EXPECT_NE(library.error().find("kvn_test_library_answer"), std::string::npos) << library.error();
}

TEST(DynamicLibrary, AMissingSymbolIsNullWithAMessageAndTheLibraryStaysUsable) {
    platform::DynamicLibrary library(library_path);
    ASSERT_TRUE(library.is_open()) << library.error();
    EXPECT_EQ(library.symbol("kvn_test_library_no_such_function"), nullptr);
    EXPECT_NE(library.error().find("kvn_test_library_no_such_function"), std::string::npos) << library.error();

    // A later lookup that succeeds clears the message.
    EXPECT_NE(library.symbol("kvn_test_library_answer"), nullptr);
    EXPECT_TRUE(library.error().empty()) << library.error();
}


TEST(DynamicLibrary, SymbolSizesAreTheLibrarysOwnForTheObjectsStart) {
    platform::DynamicLibrary library(library_path);
    ASSERT_TRUE(library.is_open()) << library.error();
    auto* table = static_cast<char*>(library.symbol("kvn_test_library_table"));
    ASSERT_NE(table, nullptr) << library.error();
    EXPECT_EQ(platform::DynamicLibrary::symbol_size(table), 10 * sizeof(long long));
    EXPECT_EQ(platform::DynamicLibrary::symbol_size(library.symbol("kvn_test_library_counter")), sizeof(int));
    // Inside an object, or nowhere at all, nothing is known.
    EXPECT_EQ(platform::DynamicLibrary::symbol_size(table + 8), 0u);
    EXPECT_EQ(platform::DynamicLibrary::symbol_size(nullptr), 0u);
}

TEST(DynamicLibrary, ClosingUnloadsUnlessTheLibraryIsKeptLoaded) {
    ASSERT_FALSE(loaded(library_path));
    platform::DynamicLibrary library(library_path);
    ASSERT_TRUE(library.is_open()) << library.error();
    library.close();
    EXPECT_FALSE(loaded(library_path));

    {
        platform::DynamicLibrary kept(library_path);
        ASSERT_TRUE(kept.is_open()) << kept.error();
        auto* answer = kept.function<AnswerFunction>("kvn_test_library_answer");
        kept.keep_loaded();
        // Moving hands the promise over with the library.
        platform::DynamicLibrary moved = std::move(kept);
        moved.close();
        EXPECT_FALSE(moved.is_open());
        ASSERT_TRUE(loaded(library_path));
        EXPECT_EQ(answer(1), 3); // its code is still there
    }
    EXPECT_TRUE(loaded(library_path));
}

// libcurl is not linked: the first download loads it. A refused connection
// (nothing listens on the discard port here) is no body, promptly.
TEST(Download, LoadsTheTransferLibraryOnFirstUseAndAFailedTransferGivesNoBody) {
    EXPECT_FALSE(loaded("libcurl.so.4"));
    EXPECT_FALSE(platform::download("https://127.0.0.1:9/artwork.png", 1024));
    EXPECT_TRUE(loaded("libcurl.so.4"));
    // An address of another protocol is refused before any transfer.
    EXPECT_FALSE(platform::download("file:///etc/hostname", 1024));
}
