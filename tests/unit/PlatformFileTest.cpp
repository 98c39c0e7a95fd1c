// The file layer of the platform, on whichever system is built: what the library relies on of
// every open, status and listing, the same on Linux and on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/PrivateFiles.h"
#include "tests/support/TempDir.h"

namespace {

// The listing is sorted because its order is not relied on, so callers compare against a sorted
// list. A failed listing becomes one placeholder entry, which makes a comparison fail with
// readable text instead of passing for an empty directory.
std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names =
        platform::ListDirectory(directory).value_or(std::vector<std::string>{"(cannot be listed)"});
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PlatformFile, ReadsWhatIsThereAndNeverCreatesOrOpensADirectory) {
    TempDir dir;
    const std::string path = dir.File("evidence.db");
    WriteFileBytes(path, "0123456789");

    {
        const platform::File file = platform::File::OpenForReading(path);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.Size(), 10);
        char bytes[4] = {};
        // 6 + 4 is exactly the size of 10, so this is the last full read of four bytes that
        // succeeds.
        EXPECT_TRUE(file.ReadAt(6, bytes, 4));
        EXPECT_EQ(std::string(bytes, 4), "6789");
        EXPECT_EQ(file.ReadUpTo(10, bytes, 4), 0) << "at the end";
        // Only two bytes remain from 8, and ReadAt reports failure for a short read, while
        // ReadUpTo above returns a count and gives 0 at the end.
        EXPECT_FALSE(file.ReadAt(8, bytes, 4)) << "past the end";
        // A second reader (and a writer) is never locked out while the file is open.
        const platform::File other = platform::File::OpenForReading(path);
        EXPECT_TRUE(other.ok()) << other.error();
        WriteFileBytes(path, "changed by its app");
    }
    const platform::File missing = platform::File::OpenForReading(dir.File("missing.db"));
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(FileExists(dir.File("missing.db")));
    const platform::File directory = platform::File::OpenForReading(dir.path());
    EXPECT_FALSE(directory.ok());
    // The exact wording matters: PrivateFilesTest.cpp expects the same text from the same call.
    EXPECT_EQ(directory.error(), "is a directory");
}

TEST(PlatformFile, StatusTellsKindsSizesAndWhichFileAPathNames) {
    TempDir dir;
    WriteFileBytes(dir.File("a.db"), "abc");
    ASSERT_TRUE(platform::MakeDirectory(dir.File("sub")));
    EXPECT_FALSE(platform::MakeDirectory(dir.File("sub")));

    const std::optional<platform::FileStatus> file = platform::StatusOf(dir.File("a.db"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, platform::FileKind::Regular);
    EXPECT_EQ(file->size, 3);
    // Only a lower bound can be checked, since the file is written while the test runs.
    EXPECT_GT(file->modifiedSeconds, 1500000000);
    // This path is spelled differently but leads to the same file, so equal identities show that
    // the file is compared and not its path. It passes through "sub", which therefore has to be
    // made first.
    const std::optional<platform::FileStatus> again =
        platform::StatusOf(dir.path() + "/sub/../a.db");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->identity == file->identity);

    const std::optional<platform::FileStatus> sub = platform::StatusOf(dir.File("sub"), false);
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(sub->kind, platform::FileKind::Directory);
    EXPECT_FALSE(sub->identity == file->identity);

    EXPECT_FALSE(platform::StatusOf(dir.File("none")).has_value());
    // errno has to be read straight after the failing call, before another call can change it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::CanonicalPath(dir.path() + "/sub/../a.db"),
              platform::CanonicalPath(dir.File("a.db")));
}

TEST(PlatformFile, TemporaryFilesLeaveNoName) {
    TempDir dir;
    // A neighbour with a name of its own lets the final listing show both that the temporary file
    // left no entry and that existing files stay.
    WriteFileBytes(dir.File("twin.db"), "kept");

    const platform::FileHandle spill = platform::OpenTemporaryFile(dir.path());
    ASSERT_NE(spill, platform::kNoFile);
    // The write starts at 5 in an empty file, so the size becomes 5 + 7 = 12 with a gap in front
    // of the text.
    EXPECT_TRUE(platform::WriteFully(spill, 5, "spilled", 7));
    EXPECT_EQ(platform::SizeOf(spill), 12);
    char back[7] = {};
    EXPECT_TRUE(platform::ReadFully(spill, 5, back, 7));
    EXPECT_EQ(std::string(back, 7), "spilled");
    EXPECT_EQ(platform::ReadAt(spill, 12, back, 7), 0) << "at the end";
    platform::CloseFile(spill);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"twin.db"});
}

TEST(PlatformFile, OutputFilesAreNewUnlessReplacedAndHoldTheirBytesAsWritten) {
    TempDir dir;
    const std::string path = dir.File("rows.jsonl");
    std::FILE* out = platform::CreateOutputFile(path, false);
    ASSERT_NE(out, nullptr);
    // One line ends in LF and one in CR LF, so a stream that translated line ends would change the
    // bytes compared below.
    std::fputs("{\"a\":1}\n{\"b\":2}\r\n", out);
    std::fclose(out);
    // No line end is translated: the bytes are the ones written.
    EXPECT_EQ(ReadFileBytes(path), "{\"a\":1}\n{\"b\":2}\r\n");
    EXPECT_EQ(platform::CreateOutputFile(path, false), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // With true the existing file is replaced: the three new bytes must be all that is left of the
    // earlier 17.
    out = platform::CreateOutputFile(path, true);
    ASSERT_NE(out, nullptr);
    std::fputs("new", out);
    std::fclose(out);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_TRUE(platform::RemoveFile(path));
    EXPECT_FALSE(FileExists(path));
}

TEST(PlatformFile, DirectoriesListEveryNameAndPrivateOnesGoAway) {
    const std::optional<std::string> made = platform::MakePrivateDirectory("dbsalvage-probe-");
    ASSERT_TRUE(made.has_value());
    // rfind with position 0 can match only at the start, so this tests that the path begins with
    // the temporary directory.
    EXPECT_EQ(made->rfind(platform::TemporaryDirectory(), 0), 0u) << *made;
    const std::string names[] = {"b.db", "a.db-wal", "\xE6\xB6\x88\xE6\x81\xAF.db",
                                 "caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.db"};
    // Each file holds its own name, so the read-back below notices if two names reach the same
    // file or one is altered on the way.
    for (const std::string& name : names) WriteFileBytes(*made + "/" + name, name);
    ASSERT_TRUE(platform::MakeDirectory(*made + "/inner"));
    WriteFileBytes(*made + "/inner/c.db", "c");
    std::vector<std::string> expected(std::begin(names), std::end(names));
    // Only "inner" is expected and not its c.db, because a listing does not descend into
    // subdirectories.
    expected.push_back("inner");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(*made), expected);
    for (const std::string& name : names) EXPECT_EQ(ReadFileBytes(*made + "/" + name), name);

    // The tree still holds files and a non-empty subdirectory, so removal has to work from the
    // inside out.
    platform::RemoveTree(*made);
    EXPECT_FALSE(FileExists(*made));
    // A directory that is gone gives no value, which keeps it distinct from an empty one.
    EXPECT_FALSE(platform::ListDirectory(*made).has_value());
}

}  // namespace
