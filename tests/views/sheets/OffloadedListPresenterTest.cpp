/*
 * Tests OffloadedListPresenter, which turns a scanner's app list into the offloaded section's
 * list, rows and header and works out selection changes and batch targets. link() only describes a
 * symlinked item, while local() and proxy() write real bundles, so the presenter can tell a proxy
 * from a plain bundle on disk. Selections are id sets passed in by the tests, so ids from other
 * sections can be mixed in. promoteAll and notice are static and take the promote step as a
 * callback, which the last test makes throw.
 */
#include "views/sheets/OffloadedListPresenter.h"
#include "base/OperationError.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"
#include "views/kit/Palette.h"

#include <gtest/gtest.h>

namespace {

class OffloadedListPresenterTest : public ::testing::Test
{
protected:
    // Writes nothing to disk: the item points at a path in the sandbox's Applications and, by
    // default, has no target.
    AppItem link(const QString &name, std::optional<QString> target = std::nullopt,
                 qint64 size = 1000)
    {
        return {.url = QUrl::fromLocalFile(sandbox.applications() + "/" + name + ".app"),
                .name = name,
                .size = size,
                .isSymlink = true,
                .isAlias = true,
                .symlinkTarget = std::move(target)};
    }
    AppItem local(const QString &name)
    {
        const QString path = BundleBuilder(sandbox.applications() + "/" + name + ".app").build();
        return {.url = QUrl::fromLocalFile(path), .name = name, .size = 500};
    }
    AppItem proxy(const QString &name)
    {
        // Only the launcher name and the proxy flag are written, with no TargetAppPath.
        const QString path = BundleBuilder(sandbox.applications() + "/" + name + ".app")
                                 .executableName("ProxyLauncher")
                                 .plistValue("IsKorvanthelixProxy", true)
                                 .build();
        return {.url = QUrl::fromLocalFile(path), .name = name, .size = 30000};
    }
    static QStringList names(const QList<AppItem> &apps)
    {
        QStringList out;
        for (const AppItem &app : apps)
            out << app.name;
        return out;
    }

    Sandbox sandbox;
};

TEST_F(OffloadedListPresenterTest, ListsLinksAliasesAndProxiesInScannerOrder)
{
    AppItem dangling = link("Gone", "/Volumes/Missing/Gone.app");
    AppItem guarded = link("Guarded");
    guarded.isProtected = true;
    guarded.protectedReason = QStringLiteral("System");
    AppItem alias = link("Alias");
    alias.isSymlink = false;
    // Plain bundles are dropped; a dangling link, a proxy, a protected link and an alias that is
    // not a symlink all stay, in the order given.
    const OffloadedListPresenter presenter(
        {local("Plain"), dangling, proxy("Launcher"), guarded, alias, local("Other")});
    EXPECT_EQ(names(presenter.offloadedApps()),
              (QStringList{"Gone", "Launcher", "Guarded", "Alias"}));
}

TEST_F(OffloadedListPresenterTest, RowsShowKindDriveAndAliasCount)
{
    AppItem withDuplicates = link("Dup", sandbox.drive() + "/Applications/Dup.app", 0);
    // Two duplicate paths plus the link itself give "3 Aliases".
    withDuplicates.duplicateAliasPaths = {"/Applications/Dup 2.app", "/Applications/Old/Dup.app"};
    const OffloadedListPresenter presenter({withDuplicates, link("Bare"), proxy("Launcher")});
    const QList<OffloadedRow> &rows = presenter.rows();
    ASSERT_EQ(rows.size(), 3);

    EXPECT_EQ(rows[0].kindText, QStringLiteral("ALIAS"));
    EXPECT_EQ(rows[0].kindColor, Palette::blue());
    EXPECT_EQ(rows[0].driveColor, Palette::green());
    EXPECT_EQ(rows[0].aliasCountText, QStringLiteral("3 Aliases"));
    EXPECT_EQ(rows[0].storedOn, sandbox.drive() + "/Applications/Dup.app");
    // A size of 0 reads as still being calculated.
    EXPECT_EQ(rows[0].sizeText, QStringLiteral("Calculating…"));

    // Without duplicates there is no alias count text, and without a target no storedOn; 1000
    // bytes read as "1 KB".
    EXPECT_TRUE(rows[1].aliasCountText.isEmpty());
    EXPECT_FALSE(rows[1].storedOn.has_value());
    EXPECT_EQ(rows[1].sizeText, QStringLiteral("1 KB (Offloaded)"));

    EXPECT_EQ(rows[2].kindText, QStringLiteral("PROXY"));
    EXPECT_EQ(rows[2].kindColor, Palette::purple());
    EXPECT_DOUBLE_EQ(rows[2].kindOpacity, 0.18);
}

TEST_F(OffloadedListPresenterTest, HeaderFollowsTheSharedSelection)
{
    AppItem a = link("A", {}, 1000);
    // A's selected support folder adds 2000 bytes to its 1000, so selecting A totals 3 KB.
    a.supportFolders = {SupportFolder{
        .url = QUrl::fromLocalFile("/s/A"), .displayName = "A", .size = 2000, .isSelected = true}};
    const OffloadedListPresenter three({a, link("B", {}, 5000), link("C")});
    const OffloadedListPresenter none({});
    const QString aPath = a.id();
    const QString elsewhere = QStringLiteral("/Applications/Elsewhere.app");
    // Select All turns into Deselect All when the selection's size equals the listed count: 0 of 0
    // and 3 of 3 flip it, 1 of 0 does not. Anything selected enables and counts restore and shows
    // the bar; buttons show only for a non-empty list, the empty state only for an empty one.
    const struct
    {
        const char *name;
        const OffloadedListPresenter &presenter;
        QSet<QString> selection;
        QString count;
        bool buttons;
        QString selectAll;
        QString restore;
        bool restoreEnabled;
        QString makeVisible;
        QString selectionText; // empty: no bar
        bool empty;
    } cases[] = {
        // clang-format off
        {"empty list", none, {}, "0 offloaded apps on external drives", false, "Deselect All",
         "Restore Selected", false, "Make All Visible in Apps.app", {}, true},
        {"empty list, selection elsewhere", none, {elsewhere}, "0 offloaded apps on external drives",
         false, "Select All", "Restore Selected (1)", true, "Make Visible in Apps.app (1)",
         "1 of 0 apps selected (Zero KB)", true},
        {"nothing selected", three, {}, "3 offloaded apps on external drives", true, "Select All",
         "Restore Selected", false, "Make All Visible in Apps.app", {}, false},
        {"one listed selected", three, {aPath}, "3 offloaded apps on external drives", true,
         "Select All", "Restore Selected (1)", true, "Make Visible in Apps.app (1)",
         "1 of 3 apps selected (3 KB)", false},
        // Only the counts are compared, so one listed app and two others read as all.
        {"three paths, one listed", three, {aPath, elsewhere, "/x.app"},
         "3 offloaded apps on external drives", true, "Deselect All", "Restore Selected (3)", true,
         "Make Visible in Apps.app (3)", "3 of 3 apps selected (3 KB)", false},
        // clang-format on
    };
    // Unlisted ids count toward the totals but add no bytes, so three ids with only A listed still
    // read 3 KB.
    for (const auto &c : cases) {
        const OffloadedHeader header = c.presenter.header(c.selection);
        EXPECT_EQ(header.countText, c.count) << c.name;
        EXPECT_EQ(header.showsButtons, c.buttons) << c.name;
        EXPECT_EQ(header.selectAllText, c.selectAll) << c.name;
        EXPECT_EQ(header.restoreSelectedText, c.restore) << c.name;
        EXPECT_EQ(header.restoreSelectedEnabled, c.restoreEnabled) << c.name;
        EXPECT_EQ(header.makeVisibleText, c.makeVisible) << c.name;
        EXPECT_EQ(header.showsSelectionBar, !c.selectionText.isEmpty()) << c.name;
        // The selection text is compared only when the bar shows.
        if (header.showsSelectionBar) {
            EXPECT_EQ(header.selectionText, c.selectionText) << c.name;
        }
        EXPECT_EQ(header.showsEmptyState, c.empty) << c.name;
    }
}

TEST_F(OffloadedListPresenterTest, SelectionOperationsAndTargets)
{
    const AppItem a = link("A");
    const AppItem b = link("B");
    const OffloadedListPresenter presenter({a, b});
    const QString elsewhere = QStringLiteral("/Applications/Elsewhere.app");

    // "Select All" drops what was selected in other sections.
    EXPECT_EQ(presenter.selectAllOrNone({elsewhere}), (QSet<QString>{a.id(), b.id()}));
    EXPECT_EQ(presenter.selectAllOrNone({elsewhere, a.id()}), QSet<QString>{});
    // toggled adds or removes one id and leaves every other id, listed or not, untouched.
    EXPECT_EQ(OffloadedListPresenter::toggled({elsewhere, a.id()}, a.id()),
              QSet<QString>{elsewhere});
    EXPECT_EQ(OffloadedListPresenter::toggled({elsewhere}, b.id()),
              (QSet<QString>{elsewhere, b.id()}));

    // Only unlisted paths selected: nothing listed is selected, so all listed are targets,
    // and a batch restore gets an empty list.
    EXPECT_EQ(names(presenter.makeVisibleTargets({elsewhere})), (QStringList{"A", "B"}));
    EXPECT_TRUE(presenter.selectedOffloadedApps({elsewhere}).isEmpty());
    // Once a listed app is selected, only selected listed apps are targets and the unlisted path
    // is ignored.
    EXPECT_EQ(names(presenter.makeVisibleTargets({b.id(), elsewhere})), QStringList{"B"});
}

TEST_F(OffloadedListPresenterTest, PromotionSkipsProtectedAndCollectsFailures)
{
    AppItem guarded = link("Guarded");
    guarded.isProtected = true;
    QStringList attempted;
    // B fails with an OperationError and C with a std::runtime_error, so both error kinds reach
    // promoteAll.
    const auto promote = [&](const AppItem &app) {
        attempted << app.name;
        if (app.name == QLatin1String("B"))
            throw OperationError(QStringLiteral("AppProxyHelper"), 2, QStringLiteral("D"));
        if (app.name == QLatin1String("C"))
            throw std::runtime_error("no space");
    };
    // Protected apps are skipped before promote is called; each failure is recorded as the name
    // followed by the error's message in brackets, and the rest count as created.
    const ProxyRunOutcome mixed =
        OffloadedListPresenter::promoteAll({link("A"), guarded, link("B"), link("C")}, promote);
    EXPECT_EQ(attempted, (QStringList{"A", "B", "C"}));
    EXPECT_EQ(mixed, (ProxyRunOutcome{1, {"B (D)", "C (no space)"}}));
    // With failures, the notice gives the number created and then lists each failure.
    EXPECT_EQ(OffloadedListPresenter::notice(mixed),
              QStringLiteral("Created 1 proxies. (2 failed: B (D), C (no space))"));

    // With every app protected, nothing is tried or failed, and the notice is the success sentence
    // with a count of 0.
    const ProxyRunOutcome allProtected = OffloadedListPresenter::promoteAll({guarded}, promote);
    EXPECT_EQ(OffloadedListPresenter::notice(allProtected),
              QStringLiteral("Successfully created 0 app proxy bundles in /Applications! They are "
                             "now visible in macOS Apps.app launcher."));
}

} // namespace
