#include "services/InventoryCollector.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

// A new collector per call, so each case sees only its own ledger; the second argument stays empty
// and the support roots are whatever System::current() reports when it is called.
InventoryCollector collector(const QList<MigrationRecord> &ledger = {})
{
    return InventoryCollector(ledger, {}, System::current().paths().supportRoots());
}

TEST(InventoryCollector, FindsBundlesAndLinksToBundlesButNotInsidePackages)
{
    Sandbox sandbox;
    const QString apps = sandbox.applications();
    // Inner.app sits inside Tool.app and is missing from the expected list: a bundle is not
    // searched for more bundles.
    BundleBuilder(apps + "/Tool.app")
        .file("Helpers/Inner.app/Contents/Info.plist", "<plist/>")
        .build();
    BundleBuilder(apps + "/Utilities/Util.app").build();
    // Its name starts with a dot, and it is missing from the expected list.
    BundleBuilder(apps + "/.Hidden.app").build();
    BundleBuilder(sandbox.userApplications() + "/Mine.app").build();
    const QString linked = BundleBuilder(sandbox.drive() + "/Applications/Linked.app").build();
    const QString docs = sandbox.makeFolder(sandbox.drive() + "/Docs");
    // Reachable only through DocsLink, a link to a folder, so it never appears.
    BundleBuilder(docs + "/InDocs.app").build();
    sandbox.makeSymlink(apps + "/Linked", linked);
    sandbox.makeSymlink(apps + "/DocsLink", docs);
    // Points nowhere, yet the expected list still holds it as a link.
    sandbox.makeSymlink(apps + "/Dangling", QStringLiteral("/nowhere/Gone.app"));

    QStringList found;
    // Ids are full paths; cutting the sandbox root and its slash leaves paths that can be compared
    // across runs. The expected order goes by name (Dangling, Linked, Mine, Tool, Util), not by
    // folder.
    for (const AppItem &item : collector().collect())
        found << item.id().mid(sandbox.root().size() + 1);
    // Sorted by name; a link to a folder is neither an application nor entered.
    EXPECT_EQ(found, (QStringList{"Applications/Dangling", "Applications/Linked",
                                  "Users/tester/Applications/Mine.app", "Applications/Tool.app",
                                  "Applications/Utilities/Util.app"}));
}

TEST(InventoryCollector, AliasThatCannotBeResolvedIsAMissingDriveNotABundle)
{
    Sandbox sandbox;
    const QString alias = sandbox.writeFile(sandbox.applications() + "/Tool.app", "bookmark");
    // Registers the file as an alias that resolves to nothing.
    sandbox.system().fakeFileResources().addAlias(alias, std::nullopt);
    const std::optional<AppItem> item = collector().buildItem(alias);
    ASSERT_TRUE(item);
    // Both flags are set yet the target stays empty, which is what makes the status dangling.
    EXPECT_TRUE(item->isSymlink && item->isAlias);
    EXPECT_EQ(item->symlinkTarget, std::nullopt);
    EXPECT_EQ(item->status(), AppOffloadStatus::dangling);
}

// A local Tool.app 2.0 (100), or the launcher a stopped build left in its place, beside an
// optional drive copy, with ledger records of it.
TEST(InventoryCollector, RealBundleStatusFromLedgerAndDriveCopy)
{
    using S = AppOffloadStatus;
    // `namesCopy`: the record names the application's drive copy.
    const auto rec = [](const char *time, bool moved, const QString &status,
                        bool namesCopy = true) {
        // The target path is an empty string when the record names a copy and absent otherwise;
        // the case loop fills in real paths later.
        return MigrationRecord(QString::fromUtf8(time), "Tool", {}, {}, {},
                               namesCopy ? std::optional(QString()) : std::nullopt, moved, status,
                               {});
    };
    const MigrationRecord offload = rec("2025-01-01T08:00:00Z", true, MigrationStatus::active());
    const MigrationRecord restored = rec("2025-01-01T08:00:00Z", true, MigrationStatus::restored());
    // What a restore records when the application came back and its support data did not.
    const MigrationRecord foldersOnly =
        rec("2025-01-01T08:00:01Z", true, MigrationStatus::active(), false);
    // The newest record, and the only one that did not move the application.
    const MigrationRecord backup = rec("2025-06-01T08:00:00Z", false, MigrationStatus::copied());
    const struct
    {
        const char *copyVersion; // nullptr: no drive copy
        const char *copyBuild;
        QList<MigrationRecord> ledger;
        bool driveMounted;
        AppOffloadStatus expected;
        // The place holds the program's own launcher, stopped before its Info.plist: it stands
        // for the drive copy, whatever the records say.
        bool launcher = false;
    } cases[] = {
        {nullptr, nullptr, {}, true, S::local},
        {"2.0", "100", {}, true, S::copied},
        {"2.0", "101", {}, true, S::backupOutOfSync},
        {"2.0", "100", {offload}, true, S::needsReoffload},
        // A restore left its drive copy (kept as it changed, or not removed): no offload of
        // this application any more, and nothing may replace that copy.
        {"2.0", "100", {restored}, true, S::local},
        // Nor for one that its restore brought back without its support data.
        {"2.0", "100", {foldersOnly, restored}, true, S::local},
        // Offloaded, restored and later backed up: the newest record decides.
        {"2.0", "100", {backup, restored}, true, S::copied},
        {nullptr, nullptr, {backup}, false, S::copied},
        {nullptr, nullptr, {backup}, true, S::local},
        {"2.0", "100", {backup}, true, S::proxy, true},
        {"2.0", "100", {offload}, true, S::proxy, true},
        {nullptr, nullptr, {backup}, true, S::dangling, true},
    };
    // Numbers the cases so a failure names its row in the table.
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(row++);
        Sandbox sandbox;
        const QString local = sandbox.applications() + "/Tool.app";
        // Only an executable, with no Info.plist, stands in the bundle's place.
        if (c.launcher)
            sandbox.writeFile(local + "/Contents/MacOS/ProxyLauncher", "launcher", 0755);
        else
            BundleBuilder(local).version("2.0").buildNumber("100").build();
        const QString copy = sandbox.drive() + "/Applications/Tool.app";
        if (c.copyVersion)
            BundleBuilder(copy)
                .version(QString::fromUtf8(c.copyVersion))
                .buildNumber(c.copyBuild ? std::optional(QString::fromUtf8(c.copyBuild))
                                         : std::nullopt)
                .build();
        // The whole drive folder goes, so the drive looks unmounted.
        if (!c.driveMounted)
            QDir(sandbox.drive()).removeRecursively();
        QList<MigrationRecord> ledger = c.ledger;
        // Real paths exist only once the sandbox does. Only a target that is already present is
        // replaced, so foldersOnly still names no copy.
        for (MigrationRecord &r : ledger) {
            r.appOriginalPath = local;
            if (r.appTargetPath)
                r.appTargetPath = copy;
        }
        const std::optional<AppItem> item = collector(ledger).buildItem(local);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->status(), c.expected);
        // A drive copy is reported only when one exists, the status is not local and no launcher
        // holds the place.
        EXPECT_EQ(item->externalAppPath, c.copyVersion && c.expected != S::local && !c.launcher
                                             ? std::optional(copy)
                                             : std::nullopt);
        // The copy is the target when the item is an overwritten offload, or when a launcher
        // stands in front of an existing copy.
        EXPECT_EQ(item->symlinkTarget, item->isOverwrittenOffload || (c.launcher && c.copyVersion)
                                           ? std::optional(copy)
                                           : std::nullopt);
    }
}

TEST(InventoryCollector, FoldsStandInsOfOneTarget)
{
    Sandbox sandbox;
    const QString target = BundleBuilder(sandbox.drive() + "/Applications/Tool.app").build();
    // Never built, so links to it dangle.
    const QString missing = sandbox.drive() + "/Applications/Missing.app";
    const auto standIn = [&](const QString &relative, const QString &to, bool proxy = false) {
        const QString path = sandbox.applications() + "/" + relative;
        // A proxy is an Info.plist naming its target, not a link.
        if (proxy)
            writeInfoPlist(path, {{"TargetAppPath", to}});
        else
            sandbox.makeSymlink(path, to);
        // Built by hand rather than by buildItem, so folding sees only the link flags and the
        // target set here.
        AppItem item{QUrl::fromLocalFile(path), PathUtils::baseName(path)};
        item.isSymlink = item.isAlias = true;
        item.symlinkTarget = to;
        return item;
    };
    AppItem real{QUrl::fromLocalFile(sandbox.applications() + "/Real.app"), "Real"};
    // The last case folds a link whose target reads Tool.app/../Tool.app into one that names
    // Tool.app directly, so targets are compared after ".." is taken out.
    const struct
    {
        QList<AppItem> items;
        QStringList expected; // "name<folded names>" per result item
    } cases[] = {
        {{standIn("Old/Tool.app", target), standIn("Tool.app", target),
          standIn("Tool [c].app", target)},
         {"Tool.app<Tool.app,Tool [c].app>"}},
        // A working link beats a proxy, whatever its depth, and takes the proxy's place.
        {{standIn("Proxy.app", target, true), real, standIn("Deep/Er/Link.app", target)},
         {"Link.app<Proxy.app>", "Real.app<>"}},
        {{standIn("B [x].app", missing), standIn("Deep/A.app", missing)}, {"A.app<B [x].app>"}},
        {{standIn("One.app", target), standIn("Two.app", target + "/../Tool.app")},
         {"One.app<Two.app>"}},
    };
    for (const auto &c : cases) {
        QStringList described;
        for (const AppItem &item : foldDuplicateAliases(c.items)) {
            QStringList folded;
            for (const QString &path : item.duplicateAliasPaths)
                folded << PathUtils::lastComponent(path);
            // Each result becomes "kept<folded,...>", using last path components only.
            described << PathUtils::lastComponent(item.id()) + "<" + folded.join(",") + ">";
        }
        EXPECT_EQ(described, c.expected);
    }
}

TEST(InventoryCollector, SortsByNameLikeFinder)
{
    QList<AppItem> items;
    // Mixed letter case and numbers, some with a leading zero.
    for (const char *name : {"tool 10", "Tool 2", "beta", "Alpha", "tool 2", "Tool 02a"})
        items.append(AppItem{QUrl::fromLocalFile(QStringLiteral("/A/%1.app").arg(name)), name});
    sortByName(items);
    QStringList sorted;
    for (const AppItem &item : items)
        sorted << item.name;
    // "Tool 2" and "Tool 02a" come before "tool 10", so digits compare by value, and Alpha comes
    // before beta whatever the case of their first letters.
    EXPECT_EQ(sorted, (QStringList{"Alpha", "beta", "Tool 2", "tool 2", "Tool 02a", "tool 10"}));
}

} // namespace
