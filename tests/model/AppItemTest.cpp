/*
 * Tests how AppItem derives an offload status from its flags and from what lies on disk, how it
 * places a path below an Applications folder, how it formats sizes, and which fields its equality
 * uses. Each TEST_F gets a fresh Sandbox, and itemAt builds an item from a path alone, so only the
 * fields a test sets afterwards carry flags.
 */
#include "model/AppItem.h"
#include "base/PathUtils.h"
#include "model/DuplicateLocalInstance.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

// The name is the path's base name, so rows that share a path also share a name.
AppItem itemAt(const QString &path)
{
    return AppItem{.url = QUrl::fromLocalFile(path), .name = PathUtils::baseName(path)};
}

class AppItemTest : public ::testing::Test
{
protected:
    Sandbox sandbox;
    // Declared after sandbox, so the sandbox exists when this initializer runs.
    const QString apps = sandbox.applications();
};

} // namespace

// The status rule is the one reader of the proxy-bundle test, so both are tested together.
TEST_F(AppItemTest, StatusFollowsPrecedenceAndTheDisk)
{
    using F = PlistFile::Format;
    const QString real = BundleBuilder(apps + "/Real.app").build();
    const QString there = BundleBuilder(sandbox.drive() + "/There.app").build();
    const QString gone = sandbox.drive() + "/Gone.app";
    const QString proxy = apps + "/Proxy.app", half = apps + "/Half.app";
    writeInfoPlist(proxy, {{"IsKorvanthelixProxy", true}, {"TargetAppPath", there}}, F::Binary);
    // A false marker and a non-string target still expect proxy in the rows below, while a string
    // "true" in Text.app expects local.
    writeInfoPlist(half, {{"IsKorvanthelixProxy", false}, {"TargetAppPath", 0}});
    const QString text = apps + "/Text.app";
    writeInfoPlist(text, {{"IsKorvanthelixProxy", "true"}});
    const QString bare = BundleBuilder(apps + "/Bare.app").withoutInfoPlist().build();
    // The launcher's own build, stopped before its Info.plist.
    const QString stopped = apps + "/Stopped.app";
    // Only the launcher executable is written, with no Info.plist, yet the rows expect proxy.
    sandbox.writeFile(stopped + "/Contents/MacOS/ProxyLauncher", "launcher", 0755);
    // Marked as a proxy, yet an application of its own: no launcher of this program.
    const QString marked = BundleBuilder(apps + "/Marked.app")
                               .plistValue("IsKorvanthelixProxy", true)
                               .plistValue("TargetAppPath", there)
                               .build();
    // A plain file, not a bundle: it expects local without the L flag and offloaded with it.
    const QString alias = sandbox.writeFile(apps + "/Alias.app", "bookmark");
    const QString link = sandbox.makeSymlink(apps + "/Link.app", proxy);
    // Never created, so rows about Dead.app rest on the flags and target alone.
    const QString dead = apps + "/Dead.app";
    using S = AppOffloadStatus;
    // Flags: L link (isSymlink and isAlias), P protected, W overwritten offload,
    // U update out of sync, C copied.
    const struct
    {
        QString flags, path;
        std::optional<QString> target;
        S expected;
    } rows[] = {
        {"LP", dead, {}, S::protected_},      {"WUC", real, {}, S::needsReoffload},
        {"UC", real, {}, S::backupOutOfSync}, {"C", real, {}, S::copied},
        {"", real, gone, S::local},           {"L", dead, there, S::offloaded},
        {"L", dead, {}, S::dangling},         {"L", dead, gone, S::dangling},
        {"", proxy, there, S::proxy},         {"LUC", proxy, gone, S::dangling},
        {"", half, there, S::proxy},          {"", link, there, S::proxy},
        {"", text, there, S::local},          {"", bare, there, S::local},
        {"", alias, there, S::local},         {"L", alias, there, S::offloaded},
        {"", stopped, there, S::proxy},       {"", marked, there, S::local},
    };
    for (const auto &row : rows) {
        AppItem item = itemAt(row.path);
        // A single L sets both link flags, so no row tests one without the other.
        item.isSymlink = item.isAlias = row.flags.contains('L');
        item.isProtected = row.flags.contains('P');
        item.isOverwrittenOffload = row.flags.contains('W');
        item.isUpdateOutOfSync = row.flags.contains('U');
        item.isCopied = row.flags.contains('C');
        item.symlinkTarget = row.target;
        // Labels are compared so a failure prints readable text, tagged with the row's flags and
        // path.
        EXPECT_EQ(label(item.status()), label(row.expected)) << qPrintable(row.flags + row.path);
    }
}

TEST_F(AppItemTest, SubfolderPathBelowEitherApplicationsFolder)
{
    const QString user = sandbox.userApplications();
    const struct
    {
        QString path;
        std::optional<QString> subfolder, top;
    } rows[] = {
        {apps + "/A.app", {}, {}},
        {user + "/A.app", {}, {}},
        {apps + "/Utilities/A.app", "Utilities", "Utilities"},
        {apps + "/Tools/Editors/A.app", "Tools/Editors", "Tools"},
        {user + "/Games/A.app", "Games", "Games"},
        {sandbox.drive() + "/Applications/A.app", "Applications", "Applications"},
        {apps + "Extra/A.app", "ApplicationsExtra", "ApplicationsExtra"},
    };
    // The last row's folder only shares the Applications prefix, so it counts as its own top
    // subfolder rather than as the root.
    for (const auto &row : rows) {
        const AppItem item = itemAt(row.path);
        EXPECT_EQ(item.subfolderPath(), row.subfolder) << qPrintable(row.path);
        EXPECT_EQ(item.topSubfolderName(), row.top) << qPrintable(row.path);
        // Only the first row, directly in apps, is the root folder; the user folder's own top
        // level in the second row expects false.
        EXPECT_EQ(item.isRootApplicationsFolder(), &row == rows) << qPrintable(row.path);
    }
}

TEST_F(AppItemTest, SizesShowCalculatingOnlyWhileNothingIsCounted)
{
    AppItem item = itemAt(BundleBuilder(apps + "/A.app").build());
    // Only s1 is selected, so the total below counts its 2,000,000 bytes as 2 MB, and s2's
    // 5,000,000 is left out.
    item.supportFolders = {{QUrl::fromLocalFile("/s1"), "s1", 2'000'000, false, false, {}, true},
                           {QUrl::fromLocalFile("/s2"), "s2", 5'000'000, true, true}};
    EXPECT_EQ(item.sizeFormatted(), QStringLiteral("Calculating\u2026"));
    EXPECT_EQ(item.totalSelectedSizeFormatted(), QStringLiteral("2 MB"));
    item.supportFolders[0].isSelected = false;
    // With no folder selected, nothing is counted and the text falls back to Calculating.
    EXPECT_EQ(item.totalSelectedSizeFormatted(), QStringLiteral("Calculating\u2026"));
    item.size = 3'000'000;
    EXPECT_EQ(item.sizeFormatted(), QStringLiteral("3 MB"));
    item.isSymlink = item.isAlias = true;
    // The link flags add the Offloaded suffix to a size already counted.
    EXPECT_EQ(item.sizeFormatted(), QStringLiteral("3 MB (Offloaded)"));
    // A support folder has no "Calculating…" form.
    item.supportFolders[1].size = 0;
    // A size of zero still formats as a size, here with s2's Offloaded suffix.
    EXPECT_EQ(item.supportFolders[1].sizeFormatted(), QStringLiteral("Zero KB (Offloaded)"));
}

TEST(ModelEqualityTest, ItemsComparePathsFoldersCompareEverything)
{
    const AppItem a = itemAt("/Applications/A.app");
    AppItem b = a;
    b.isSymlink = b.isProtected = true;
    // Equality and hashing go by path alone, so flags changed on a copy leave both unchanged.
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, itemAt("/Applications/B.app"));

    const AppItem link = itemAt("/Applications/Link.app");
    // Pairs compare through their items, so b, equal to a, gives an equal pair.
    EXPECT_EQ((DuplicateLocalInstance{a, link}), (DuplicateLocalInstance{b, link}));
    EXPECT_NE((DuplicateLocalInstance{a, link}), (DuplicateLocalInstance{a, b}));

    const SupportFolder folder{QUrl::fromLocalFile("/s/Acme"), "Acme", 10, false, false, {}, true};
    SupportFolder other = folder;
    other.isSelected = false;
    // Unlike AppItem, SupportFolder compares every field, so a change to isSelected alone breaks
    // equality.
    EXPECT_NE(folder, other);
}
