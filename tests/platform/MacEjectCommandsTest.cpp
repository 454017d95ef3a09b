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
    bool fileRegionsUnknown = false; // a kernel without the flavor of the regions of files alone
    QList<DarwinRegion> firstProcessRegions = {}; // of the process looked at first, none a file's
    bool ownExecutableReclaimed = false;          // as this program asks about its own regions
};

constexpr quint32 regular = S_IFREG;
constexpr quint32 folder = S_IFDIR;
constexpr quint32 readOnly = 0x1;    // FREAD
constexpr quint32 readWrite = 0x3;   // FREAD | FWRITE
constexpr quint32 sharedTruly = 5;   // SM_TRUESHARED
constexpr quint32 sharedAliased = 7; // SM_SHARED_ALIASED
constexpr quint32 readAndWrite = DarwinValues::mayRead | DarwinValues::mayWrite;

constexpr quint32 executes = 0x4; // VM_PROT_EXECUTE

// A file mapped shared, as the kernel answers for it: VM_INHERIT_SHARE unless minherit changed it,
// "private" while it is the one mapping of the file.
DarwinRegion sharedMap(quint64 address, quint64 inode,
                       quint32 shareMode = DarwinValues::privateRegion,
                       quint32 maxProtection = readAndWrite,
                       quint32 inheritance = DarwinValues::inheritShare)
{
    return {address, 0x4000, shareMode, DarwinVnode{7, inode, regular}, maxProtection, inheritance};
}

// A file mapped privately: VM_INHERIT_COPY, always writable, copy-on-write until every page of it
// was written and "private" then, its written pages in memory or with the compressor.
DarwinRegion privateMap(quint64 address, quint64 inode,
                        quint32 shareMode = DarwinValues::copiedOnWrite, quint32 written = 0,
                        quint32 swappedOut = 0, quint32 maxProtection = readAndWrite)
{
    return {address,       0x4000,
            shareMode,     DarwinVnode{7, inode, regular},
            maxProtection, DarwinValues::inheritCopy,
            written,       swappedOut};
}

DarwinRegion anonymous(quint64 address)
{
    return {address,      0x4000,       DarwinValues::privateRegion,
            std::nullopt, readAndWrite, DarwinValues::inheritCopy};
}

// What a process that allocated much maps: many regions of anonymous memory, then one private
// mapping of an item with every page written.
QList<DarwinRegion> manyRegionsAndAFile()
{
    QList<DarwinRegion> regions;
    for (quint64 i = 0; i < 1000; ++i)
        regions.append(anonymous(0x100000 + i * 0x4000));
    regions.append(privateMap(0x100000 + 1000 * 0x4000, 100, DarwinValues::privateRegion, 4));
    return regions;
}

// `count` files of a drive mapped one after another, each reclaimed by a forced unmount as the walk
// comes to it, the unmounts that end with the reclaim of one of them named by its index, then an
// item mapped shared.
FakeDarwinCalls::ProcessFiles reclaimedBeforeAWriter(int count,
                                                     const QHash<int, QString> &unmountedWith = {})
{
    FakeDarwinCalls::ProcessFiles files;
    for (int i = 0; i < count; ++i) {
        const quint64 address = 0x8000 + quint64(i) * 0x4000;
        files.regions.append(privateMap(address, 200 + quint64(i)));
        files.reclaimed.append(address);
        if (unmountedWith.contains(i))
            files.unmountedWith.insert(address, unmountedWith.value(i));
    }
    files.regions.append(sharedMap(0x8000 + quint64(count) * 0x4000, 100));
    return files;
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
    darwin.fileRegionsUnknown = c.fileRegionsUnknown;
    darwin.processFiles.insert(c.pid, c.files);
    // This program's own process maps its executable, as every one does, and a library.
    darwin.processFiles[42].regions.prepend({0x100, 0x4000, DarwinValues::privateRegion,
                                             DarwinVnode{1, 5, regular}, DarwinValues::mayRead,
                                             DarwinValues::inheritCopy});
    darwin.processFiles[42].regions.append({0x10000000, 0x4000, DarwinValues::privateRegion,
                                            DarwinVnode{1, 6, regular}, DarwinValues::mayRead,
                                            DarwinValues::inheritCopy});
    if (c.ownExecutableReclaimed)
        darwin.processFiles[42].reclaimed = {0x100};
    // The drives a forced unmount takes away during the look.
    for (const QString &mountPoint : c.files.unmountedWith) {
        DarwinMount drive;
        drive.mountPoint = mountPoint;
        drive.device = QStringLiteral("/dev/disk") + QString::number(darwin.table->size());
        darwin.table->append(drive);
    }
    darwin.processes.insert(c.pid, c.runsFromTheTree
                                       ? syncd
                                       : QStringLiteral("/Applications/Sync.app/Contents/MacOS/"
                                                        "Sync Agent"));
    // A process of no interest beside it.
    darwin.processFiles.insert(77, {.name = QStringLiteral("mdworker_shared"),
                                    .descriptors = {{3, {readOnly, {7, 100, regular}}}},
                                    .regions = c.firstProcessRegions});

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
    // The kernel walks the pages of a region it is asked about whole: where the regions of files
    // can be listed alone, only one that maps an item is, in any process.
    for (const auto &[pid, at] : std::as_const(darwin.regionsAsked)) {
        if (c.fileRegionsUnknown)
            break;
        const quint64 address = at; // clang 14 captures no structured binding
        const QList<DarwinRegion> &regions = pid == c.pid ? c.files.regions : c.firstProcessRegions;
        const auto asked =
            std::find_if(regions.cbegin(), regions.cend(), [&](const DarwinRegion &region) {
                return region.address <= address && address < region.address + region.size;
            });
        EXPECT_TRUE(asked != regions.cend() && asked->vnode &&
                    items.paths.contains({asked->vnode->device, asked->vnode->inode}))
            << "asked " << pid << " about the region at " << address;
    }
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
                  .regions = {anonymous(0x1000)},
                  .foldersError = ENOENT,
                  .regionsEnd = EIO},
                 {{{FileUse::Kind::writes, "index.db"}}},
                 false,
                 2},
        // Every region is walked to, however many lie before.
        LookCase{
            "SharedRegionsPastCopiedOnes",
            {.regions = {privateMap(0x1000, 100), privateMap(0x8000, 102), anonymous(0x10000),
                         sharedMap(0x20000, 102, sharedTruly),
                         sharedMap(0x30000, 100, sharedAliased)}},
            {{{FileUse::Kind::maps, "Café Data/plain.db"}, {FileUse::Kind::maps, "index.db"}}}},
        // What the kernel answers for a file mapped shared by this process alone.
        LookCase{"SharedRegionOfOneProcess",
                 {.regions = {sharedMap(0x1000, 100)}},
                 {{{FileUse::Kind::maps, "index.db"}}}},
        // Mapped shared from a file opened read-only: mprotect cannot make them writable.
        LookCase{
            "ReadOnlySharedRegions",
            {.regions = {sharedMap(0x1000, 100, DarwinValues::sharedRegion, DarwinValues::mayRead),
                         sharedMap(0x8000, 102, DarwinValues::privateRegion,
                                   DarwinValues::mayRead | executes)}},
            {{}}},
        // minherit changes what a child gets, not what the mapping writes to.
        LookCase{
            "WritableSharedRegionsAfterMinherit",
            {.regions = {sharedMap(0x1000, 100, DarwinValues::privateRegion, readAndWrite,
                                   DarwinValues::inheritNone),
                         sharedMap(0x8000, 102, DarwinValues::sharedRegion, readAndWrite,
                                   DarwinValues::inheritCopy)}},
            {{{FileUse::Kind::maps, "index.db"}, {FileUse::Kind::maps, "Café Data/plain.db"}}}},
        // A library's data, a plugin's, a file changed in memory alone: copies, some of their
        // pages written, which never reach the file.
        LookCase{"PrivateCopiesPartlyWritten",
                 {.regions = {privateMap(0x1000, 100, DarwinValues::copiedOnWrite, 2),
                              privateMap(0x8000, 102, DarwinValues::copiedOnWrite, 0, 0,
                                         readAndWrite | executes),
                              anonymous(0x10000)}},
                 {{}}},
        // Every page written: the kernel reads the copy "private", as a lone shared mapping.
        LookCase{"PrivateCopiesWhollyWritten",
                 {.regions = {privateMap(0x1000, 100, DarwinValues::privateRegion, 4),
                              privateMap(0x8000, 102, DarwinValues::privateRegion, 1, 3)}},
                 {{}}},
        // An idle process's copy: the compressor holds every page written.
        LookCase{"PrivateCopyWhollyWrittenAndCompressed",
                 {.regions = {privateMap(0x1000, 100, DarwinValues::privateRegion, 0, 4)}},
                 {{}}},
        // Made writable with VM_PROT_COPY, or private and shared by minherit: libproc cannot tell
        // it from a shared map.
        LookCase{"CopiedOnWriteRegionInheritedShared",
                 {.regions = {sharedMap(0x1000, 100, DarwinValues::copiedOnWrite)}},
                 {{{FileUse::Kind::maps, "index.db"}}}},
        LookCase{
            "WriterPastARegionReclaimedMeanwhile",
            {.regions = {sharedMap(0x1000, 102, DarwinValues::privateRegion, DarwinValues::mayRead),
                         privateMap(0x8000, 101), sharedMap(0x10000, 100)},
             .reclaimed = {0x8000}},
            {{{FileUse::Kind::maps, "index.db"}}}},
        // The drive a process maps files of is taken away by force as the walk reaches them.
        LookCase{.name = "WriterPastTwoRegionsReclaimedInARow",
                 .files = reclaimedBeforeAWriter(2),
                 .uses = {{{FileUse::Kind::maps, "index.db"}}}},
        // More of them in a row than the walk asks again for: the drive's mount gone from the
        // table, every process is looked at again.
        LookCase{.name = "WriterPastMoreReclaimsThanAskedAgainWithTheMountGone",
                 .files = reclaimedBeforeAWriter(4, {{3, QStringLiteral("/Volumes/Backup")}}),
                 .uses = {{{FileUse::Kind::maps, "index.db"}}}},
        // Another drive taken away while looking again: what the walk could not reach is a part
        // not read.
        LookCase{.name = "AnotherMountGoneWhileLookingAgain",
                 .files = reclaimedBeforeAWriter(8, {{3, QStringLiteral("/Volumes/Backup")},
                                                     {7, QStringLiteral("/Volumes/Archive")}}),
                 .uses = {{}},
                 .unreadParts = 1},
        // This program's own executable reclaimed as it is asked about: the kernel still knows
        // the regions of files alone.
        LookCase{.name = "OwnProcessAnsweringWhenAskedAgain",
                 .files = {.regions = {anonymous(0x1000), sharedMap(0x8000, 100)}},
                 .uses = {{{FileUse::Kind::maps, "index.db"}}},
                 .ownExecutableReclaimed = true},
        LookCase{
            "RegionUnmappedBetweenTheTwoQuestions",
            {.regions = {anonymous(0x1000), privateMap(0x8000, 100, DarwinValues::privateRegion)},
             .unmappedOnceListed = {0x8000}},
            {{}}},
        LookCase{"AThousandAnonymousRegionsAndAFile", {.regions = manyRegionsAndAFile()}, {{}}},
        LookCase{"FirstProcessLookedAtMapsNoFile",
                 {.regions = {anonymous(0x1000), sharedMap(0x8000, 100)}},
                 {{{FileUse::Kind::maps, "index.db"}}},
                 false,
                 0,
                 812,
                 false,
                 true,
                 false,
                 {anonymous(0x1000), anonymous(0x8000)}},
        // Every region is walked where the kernel cannot list those of files alone.
        LookCase{
            "KernelWithoutTheRegionsOfFiles",
            {.regions = {anonymous(0x1000), privateMap(0x8000, 102, DarwinValues::privateRegion, 4),
                         sharedMap(0x10000, 100)}},
            {{{FileUse::Kind::maps, "index.db"}}},
            false,
            0,
            812,
            false,
            true,
            true},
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
