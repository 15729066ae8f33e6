// Stream workers read one pack at once without a lock: every reader must get
// its own entry's bytes, from zip and folder packs alike.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pack_fixtures.h"
#include "packs/file_system_directory.h"
#include "packs/file_system_zip.h"

namespace Prismo::test {
namespace {

// Both the length and the byte pattern depend on i, so bytes taken from another entry, or a short
// read, cannot compare equal. Entry 0 has 20000 bytes, entry 1 has 20037.
std::vector<uint8_t> content(int i) {
    std::vector<uint8_t> v(20000 + i * 37);
    for (size_t k = 0; k < v.size(); k++) v[k] = uint8_t((k * (i + 3)) >> 3);
    return v;
}

TEST(ConcurrentPackReads, ThreadsReadDistinctEntriesWithoutALock) {
    ScratchDir dir;
    std::vector<ZipItem> items;
    for (int i = 0; i < 16; i++) {
        const std::string name = "t/" + std::to_string(i) + ".png";
        // The three storage methods rotate with i. Each thread below steps by 4, which moves one
        // method on each time, so its four entries cover all three: thread 1 reads 1, 5, 9 and 13,
        // which are deflate, zstd, stored and deflate.
        items.push_back(i % 3 == 0 ? storedItem(name, content(i)) : i % 3 == 1 ? deflateItem(name, content(i))
                                                                                : zstdItem(name, content(i)));
        writeFile(dir / ("folder/" + name), content(i));
    }
    writeFile(dir / "pack.zip", ZipWriter().build(items));
    auto zip = FileSystemZip::create((dir / "pack.zip").string(), "");
    ASSERT_NE(zip, nullptr);
    FileSystemDirectory folder(dir / "folder");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                for (int i = t; i < 16; i += 4) {
                    const std::string name = "t/" + std::to_string(i) + ".png";
                    for (FileSystem* files : {static_cast<FileSystem*>(zip.get()), static_cast<FileSystem*>(&folder)}) {
                        std::vector<uint8_t> out(files->getSize(name));
                        // Vector comparison covers size as well as bytes, so a wrong getSize
                        // counts too.
                        if (!files->load(name, out.data(), out.size()) || out != content(i)) wrong++;
                    }
                }
            }
        });
    }
    // Joining first makes the count final, and the threads hold references to locals of this test.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Prismo::test
