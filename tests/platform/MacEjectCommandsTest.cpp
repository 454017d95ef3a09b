#include "platform/macos/MacEjectCommands.h"
#include "platform/macos/MacProcessFiles.h"

#include "FakeDarwinCalls.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(MacEjectCommandsTest, BuildsTheExactCommandLines)
{
    const QString drive = QStringLiteral("/Volumes/My Drive");
    EXPECT_EQ(
        MacEjectCommands::unmount(drive, false),
        (QStringList{QStringLiteral("/usr/sbin/diskutil"), QStringLiteral("unmount"), drive}));
    EXPECT_EQ(MacEjectCommands::unmount(drive, true),
              (QStringList{QStringLiteral("/usr/sbin/diskutil"), QStringLiteral("unmount"),
                           QStringLiteral("force"), drive}));
    EXPECT_EQ(MacEjectCommands::eject(drive),
              (QStringList{QStringLiteral("/usr/sbin/diskutil"), QStringLiteral("eject"), drive}));
    EXPECT_EQ(MacEjectCommands::flushFileSystemBuffers(), QStringList{QStringLiteral("/bin/sync")});
    EXPECT_EQ(MacEjectCommands::listOpenFiles({QStringLiteral("-F"), QStringLiteral("pc")}),
              (QStringList{QStringLiteral("/usr/sbin/lsof"), QStringLiteral("-F"),
                           QStringLiteral("pc")}));
}

// libproc's answers about one process, read for whether it may still change a tree: files are
// told by their vnodes' identities alone.
struct LookCase
{
    const char *name;
    FakeDarwinCalls::ProcessFiles files;
    std::optional<QList<std::pair<FileUse::Kind, const char *>>> uses; // nothing: no answer
    bool uninspected = false;
    int unreadParts = 0; // passed over, or of an uninspected one, not read
    qint32 pid = 812;
    bool runsFromTheTree = false; // its executable is the tree's syncd
    bool listed = true;
};

constexpr quint32 regular = S_IFREG;
constexpr quint32 folder = S_IFDIR;
constexpr quint32 readOnly = 0x1;    // FREAD
constexpr quint32 readWrite = 0x3;   // FREAD | FWRITE
constexpr quint32 sharedTruly = 5;   // SM_TRUESHARED
constexpr quint32 sharedAliased = 7; // SM_SHARED_ALIASED
constexpr quint32 readAndWrite = DarwinValues::mayRead | DarwinValues::mayWrite;

DarwinRegion region(quint64 address, quint32 shareMode, std::optional<DarwinVnode> vnode,
                    quint32 maxProtection = readAndWrite)
{
    return {address, 0x4000, shareMode, vnode, maxProtection};
}

class MacProcessLook : public ::testing::TestWithParam<LookCase>
{};

TEST_P(MacProcessLook, TellsWhoMayStillChangeATree)
{
    const LookCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString syncd = dir.filePath(QStringLiteral("syncd"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), syncd));
    struct stat program
    {};
    ASSERT_EQ(::stat(QFile::encodeName(syncd).constData(), &program), 0);
    const QString tree = QStringLiteral("/Users/me/Library/Application Support/Sync");
    TreeItems items;
    items.paths = {{{7, 100}, tree + QStringLiteral("/index.db")},
                   {{7, 101}, tree + QStringLiteral("/Cache")},
                   {{7, 102}, tree + QStringLiteral("/Café Data/plain.db")},
                   {{quint64(program.st_dev), quint64(program.st_ino)},
                    tree + QStringLiteral("/Helpers/syncd")}};
    FakeDarwinCalls darwin;
    darwin.processesListed = c.listed;
    darwin.processFiles.insert(c.pid, c.files);
    darwin.processes.insert(c.pid, c.runsFromTheTree
                                       ? syncd
                                       : QStringLiteral("/Applications/Sync.app/Contents/MacOS/"
                                                        "Sync Agent"));
    // A process of no interest beside it.
    darwin.processFiles.insert(77, {.name = QStringLiteral("mdworker_shared"),
                                    .descriptors = {{3, {readOnly, {7, 100, regular}}}}});

    std::optional<FileUsers> expected;
    if (c.uses) {
        expected.emplace();
        expected->user = quint32(::getuid());
        expected->asAdministrator = ::geteuid() == 0;
        const QString process =
            c.runsFromTheTree ? QStringLiteral("syncd") : QStringLiteral("Sync Agent");
        for (const auto &[kind, file] : *c.uses)
            expected->uses.append(
                {c.pid, process, kind, tree + QLatin1Char('/') + QString::fromUtf8(file)});
        if (c.uninspected)
            expected->uninspected.append({c.pid, process, c.files.realUser, c.unreadParts});
        else if (c.unreadParts > 0)
            expected->partlyInspected.append({c.pid, process, std::nullopt, c.unreadParts});
    }
    EXPECT_EQ(MacProcessFiles::usersOf(darwin, items, 42), expected);
}

INSTANTIATE_TEST_SUITE_P(
    MacEjectTools, MacProcessLook,
    ::testing::Values(
        LookCase{"WritableDescriptor",
                 {.descriptors = {{5, {readWrite, {7, 100, regular}}}}},
                 {{{FileUse::Kind::writes, "index.db"}}}},
        LookCase{"WriteOnlyDescriptorOfANonAsciiName",
                 {.descriptors = {{5, {0x2, {7, 102, regular}}}}},
                 {{{FileUse::Kind::writes, "Café Data/plain.db"}}}},
        LookCase{"ReadOnlyDescriptor", {.descriptors = {{5, {readOnly, {7, 100, regular}}}}}, {{}}},
        // The same inode number on another device is another file.
        LookCase{"WritableDescriptorOfAnotherDevice",
                 {.descriptors = {{5, {readWrite, {8, 100, regular}}}}},
                 {{}}},
        LookCase{"DescriptorOfAFolder",
                 {.descriptors = {{6, {readOnly, {7, 101, folder}}}}},
                 {{{FileUse::Kind::worksIn, "Cache"}}}},
        // A terminal revoked when its session ended answers ENOENT; the rest still counts.
        LookCase{"WriterBesideARevokedDescriptor",
                 {.descriptors = {{5, {readWrite, {7, 100, regular}}}},
                  .failingDescriptors = {{2, ENOENT}}},
                 {{{FileUse::Kind::writes, "index.db"}}},
                 false,
                 1},
        LookCase{"WriterWhoseFoldersAndRegionsCannotBeRead",
                 {.descriptors = {{5, {readWrite, {7, 100, regular}}}},
                  .regions = {region(0x1000, DarwinValues::copiedOnWrite, std::nullopt)},
                  .foldersError = ENOENT,
                  .regionsEnd = EIO},
                 {{{FileUse::Kind::writes, "index.db"}}},
                 false,
                 2},
        // Every region is walked to, however many lie before.
        LookCase{
            "SharedRegionsPastCopiedOnes",
            {.regions = {region(0x1000, DarwinValues::copiedOnWrite, DarwinVnode{7, 100, regular}),
                         region(0x8000, DarwinValues::copiedOnWrite, DarwinVnode{7, 102, regular}),
                         region(0x10000, DarwinValues::sharedRegion, std::nullopt),
                         region(0x20000, sharedTruly, DarwinVnode{7, 102, regular}),
                         region(0x30000, sharedAliased, DarwinVnode{7, 100, regular})}},
            {{{FileUse::Kind::maps, "Café Data/plain.db"}, {FileUse::Kind::maps, "index.db"}}}},
        // What the kernel answers for a file mapped shared by this process alone.
        LookCase{"SharedRegionOfOneProcess",
                 {.regions = {region(0x1000, DarwinValues::privateRegion,
                                     DarwinVnode{7, 100, regular})}},
                 {{{FileUse::Kind::maps, "index.db"}}}},
        // Mapped shared from a file opened read-only: mprotect cannot make them writable.
        LookCase{
            "ReadOnlySharedRegions",
            {.regions = {region(0x1000, DarwinValues::sharedRegion, DarwinVnode{7, 100, regular},
                                DarwinValues::mayRead),
                         region(0x8000, DarwinValues::privateRegion, DarwinVnode{7, 102, regular},
                                DarwinValues::mayRead | 0x4 /* VM_PROT_EXECUTE */)}},
            {{}}},
        LookCase{
            "CopiedOnWriteRegionsOnly",
            {.regions = {region(0x1000, DarwinValues::copiedOnWrite, DarwinVnode{7, 100, regular}),
                         region(0x8000, DarwinValues::copiedOnWrite, DarwinVnode{7, 102, regular},
                                readAndWrite | 0x4),
                         region(0x10000, DarwinValues::privateRegion, std::nullopt)}},
            {{}}},
        LookCase{"WorkingFolder",
                 {.folders = {DarwinVnode{7, 101, folder}, DarwinVnode{1, 2, folder}}},
                 {{{FileUse::Kind::worksIn, "Cache"}}}},
        LookCase{"Executable", {}, {{{FileUse::Kind::runs, "Helpers/syncd"}}}, false, 0, 812, true},
        LookCase{"NotAllowedToLookInto",
                 {.error = EPERM,
                  .name = QStringLiteral("Sync Agent"),
                  .descriptors = {{5, {readWrite, {7, 100, regular}}}},
                  .realUser = 0},
                 {{}},
                 true,
                 3},
        // Anyone may ask what a process runs.
        LookCase{"RunsFromItButNotAllowedToLookInto",
                 {.error = EPERM, .realUser = 0},
                 {{{FileUse::Kind::runs, "Helpers/syncd"}}},
                 true,
                 3,
                 812,
                 true},
        LookCase{"EndedMeanwhile",
                 {.error = ESRCH, .descriptors = {{5, {readWrite, {7, 100, regular}}}}},
                 {{}}},
        LookCase{"ThisProcess",
                 {.descriptors = {{5, {readWrite, {7, 100, regular}}}}},
                 {{}},
                 false,
                 0,
                 42},
        LookCase{"ProcessesCannotBeListed",
                 {.descriptors = {{5, {readWrite, {7, 100, regular}}}}},
                 std::nullopt,
                 false,
                 0,
                 812,
                 false,
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
