/*
 * Drives a ContentModel built by the fixture through its public handlers, then checks the lists,
 * selection, navigation, sheets, alerts and rescans that come out of it. Most tests build apps on
 * disk with bundle() and call scan(), so the scanner's inventory is current before they filter or
 * select. Asynchronous work is awaited with waitUntil, and the scans counter records how many
 * inventory scans actually ran. The fixture's delay object holds the pauses started before
 * drive-change rescans, so such a rescan runs only when a test elapses one. Transfer operations
 * are swapped through setTransferOperations where a test needs a fixed outcome.
 */
#include "ContentModelFixture.h"
#include "PaintedTexts.h"

#include "base/PathUtils.h"
#include "transfer/OffloadEngine.h"
#include "transfer/RestoreEngine.h"
#include "transfer/StagingCleaner.h"
#include "views/main/AppListView.h"
#include "views/main/CommandCenter.h"

namespace {

// Adds a fixed three-app inventory and name-to-id lookups over the scanner's current apps.
class ContentModelTest : public ContentModelFixture
{
protected:
    // Three applications: two at the top of Applications, one in Utilities.
    void threeApps()
    {
        bundle(QStringLiteral("Alpha"));
        bundle(QStringLiteral("Beta"));
        // Gamma sits one level down, so it is the only nested app and gives the single subfolder
        // Utilities.
        bundle(QStringLiteral("Gamma"), sandbox.applications() + QStringLiteral("/Utilities"));
        // The scan must follow the bundles, or the model would not see the three apps.
        scan();
    }

    QString idOf(const QString &name) const
    {
        // Looks names up in the last scan's inventory, so ids exist only after scan(); an unknown
        // name yields a default-constructed QString.
        for (const AppItem &app : model->appScanner().apps()) {
            if (app.name == name)
                return app.id();
        }
        return {};
    }

    // Collects ids into a set, so names that resolve to the same id, unknown names among them,
    // collapse into one entry.
    QSet<QString> idsOf(const QStringList &names) const
    {
        QSet<QString> ids;
        for (const QString &name : names)
            ids.insert(idOf(name));
        return ids;
    }
};

TEST_F(ContentModelTest, DerivedListsFollowTheirInputs)
{
    threeApps();
    // With no search and no subfolder, the starting section lists all three apps.
    EXPECT_EQ(model->filteredApps().size(), 3);
    EXPECT_EQ(model->availableSubfolders(), QStringList({"Utilities"}));
    // The search "alp" matches "Alpha" regardless of case and matches neither Beta nor Gamma.
    model->setSearchText(QStringLiteral("alp"));
    EXPECT_EQ(namesOf(model->filteredApps()), QStringList({"Alpha"}));
    model->setSearchText({});
    model->setSelectedSubfolder(QStringLiteral("Utilities"));
    EXPECT_EQ(namesOf(model->filteredApps()), QStringList({"Gamma"}));
    // Switching section resets the subfolder to All, so mainFolder lists Alpha and Beta rather
    // than Utilities' Gamma.
    model->setSelectedSection(NavigationSection::mainFolder);
    EXPECT_EQ(model->selectedSubfolder(), QStringLiteral("All"));
    EXPECT_EQ(model->filteredApps().size(), 2);
    // Section counts follow the layout: two apps at the top of Applications, one nested in
    // Utilities.
    EXPECT_EQ(model->sectionCount(NavigationSection::mainFolder), 2);
    EXPECT_EQ(model->sectionCount(NavigationSection::nestedApps), 1);

    // A new inventory replaces the cached lists.
    bundle(QStringLiteral("Delta"));
    // Rescanning replaces the cached inventory: Delta joins the main folder, giving 3 there and 4
    // in allApps.
    scan();
    EXPECT_EQ(model->filteredApps().size(), 3);
    EXPECT_EQ(model->sectionCount(NavigationSection::allApps), 4);

    // History is not an app listing, so it has no rows and no subfolders.
    model->setSelectedSection(NavigationSection::history);
    EXPECT_TRUE(model->filteredApps().isEmpty());
    EXPECT_TRUE(model->availableSubfolders().isEmpty());
}

TEST_F(ContentModelTest, SelectionRules)
{
    threeApps();
    const QString alpha = idOf("Alpha");
    model->setSelectedAppIds(idsOf({"Alpha", "Beta", "Gamma"}));
    // Assumes the scanner lists Beta second in its inventory.
    const AppItem beta = model->appScanner().apps()[1];
    // A plain tap replaces the whole selection with the tapped row; a tap with the flag set adds
    // to it, giving two.
    model->handleRowTap(beta, false);
    EXPECT_EQ(model->selectedAppIds(), QSet<QString>({beta.id()}));
    model->handleRowTap(model->appScanner().apps().first(), true);
    EXPECT_EQ(model->selectedAppIds().size(), 2);
    // Toggling an already selected row removes it, leaving only the first app.
    model->toggleSelection(beta);
    EXPECT_EQ(model->selectedAppIds().size(), 1);

    // Select-all takes the listed rows only and drops hidden ones; the count decides the toggle.
    model->setSelectedAppIds(idsOf({"Gamma"}));
    model->setSearchText(QStringLiteral("Alpha"));
    // Selection {Gamma} with only Alpha listed becomes {Alpha}: the hidden Gamma is dropped, not
    // kept alongside.
    model->handleSelectAllFilteredApps();
    EXPECT_EQ(model->selectedAppIds(), QSet<QString>({alpha}));
    model->setSelectedAppIds(idsOf({"Beta"})); // one hidden entry, one row listed
    // The one selected id (hidden Beta) equals the one listed row in count, so the toggle clears
    // everything; the next toggle selects the listed Alpha.
    model->toggleSelectAll();
    EXPECT_TRUE(model->selectedAppIds().isEmpty());
    model->toggleSelectAll();
    EXPECT_EQ(model->selectedAppIds(), QSet<QString>({alpha}));

    // Filters leave the selection alone; hidden entries still count as selected.
    model->setSelectedAppIds(idsOf({"Alpha", "Gamma"}));
    // The copied filter changes the listing, yet selectedApps still resolves both ids from the
    // inventory.
    model->setStatusFilter(AppStatusFilter::copied);
    const QStringList selected = namesOf(model->selectedApps());
    EXPECT_EQ(QSet<QString>(selected.cbegin(), selected.cend()), QSet<QString>({"Alpha", "Gamma"}));
    EXPECT_FALSE(model->singleSelectedApp());

    // An id with no app in the inventory resolves to nothing: there is no single app and
    // selectedApps is empty.
    model->setSelectedAppIds({QStringLiteral("/gone.app")});
    EXPECT_FALSE(model->singleSelectedApp());
    EXPECT_TRUE(model->selectedApps().isEmpty());
    model->setSelectedAppIds({alpha});
    ASSERT_TRUE(model->singleSelectedApp());
    EXPECT_EQ(model->singleSelectedApp()->name, QStringLiteral("Alpha"));
    // For a one-app selection, the total equals that app's totalSelectedSize.
    EXPECT_EQ(model->selectedAppsTotalBytes(), model->singleSelectedApp()->totalSelectedSize());

    // Changing section clears the selection; history lists no rows, so select-all afterwards
    // leaves {alpha} as it was.
    model->setSelectedSection(NavigationSection::history);
    EXPECT_TRUE(model->selectedAppIds().isEmpty());
    model->setSelectedAppIds({alpha});
    model->handleSelectAllFilteredApps();
    EXPECT_EQ(model->selectedAppIds(), QSet<QString>({alpha}));
    model->handleClearAppSelection();
    EXPECT_TRUE(model->selectedAppIds().isEmpty());
}

TEST_F(ContentModelTest, NavigationByTitle)
{
    threeApps();
    const struct
    {
        QString title;
        std::optional<NavigationSection> expected;
    } cases[] = {
        {"Main /Applications", NavigationSection::mainFolder},
        {"main /applications", NavigationSection::mainFolder},
        {"Offloaded Apps", NavigationSection::offloaded},
        {"Nowhere", NavigationSection::offloaded},
        {"History & Ledgers", NavigationSection::history},
    };
    // Each case starts from two selected apps and the Utilities subfolder, so any reset a move
    // causes can be seen.
    for (const auto &entry : cases) {
        model->setSelectedAppIds(idsOf({"Alpha", "Beta"}));
        model->setSelectedSubfolder(QStringLiteral("Utilities"));
        const std::optional<NavigationSection> before = model->selectedSection();
        // Titles match regardless of case; the unknown "Nowhere" leaves the section where the
        // previous case put it, offloaded.
        model->handleNavigateSection(entry.title);
        EXPECT_EQ(model->selectedSection(), entry.expected) << entry.title.toStdString();
        // A move clears the selection and resets the subfolder to All; staying put, as with the
        // lowercase repeat of the main-folder title, keeps both.
        const bool moved = before != entry.expected;
        EXPECT_EQ(model->selectedAppIds().isEmpty(), moved) << entry.title.toStdString();
        EXPECT_EQ(model->selectedSubfolder() == QStringLiteral("All"), moved);
    }
    // Focusing search also jumps to allApps.
    model->handleFocusSearch();
    EXPECT_EQ(model->selectedSection(), NavigationSection::allApps);
    EXPECT_TRUE(model->isSearchFocused());
}

TEST_F(ContentModelTest, CommandsReachEveryWindow)
{
    CommandCenter center;
    ContentModel second(ledger);
    // Both models subscribe to the same center, so a single post reaches each of them.
    model->subscribeToCommands(center);
    second.subscribeToCommands(center);

    center.post(CommandNames::openHelpGuide);
    EXPECT_TRUE(model->showingHelpSheet());
    EXPECT_TRUE(second.showingHelpSheet());

    // The payload is a section title, resolved as handleNavigateSection resolves it.
    center.post(CommandNames::navigateSection, QStringLiteral("Copied (Backup)"));
    EXPECT_EQ(model->selectedSection(), NavigationSection::copied);
    EXPECT_EQ(second.selectedSection(), NavigationSection::copied);
    // A post without a payload, or with a non-string one, leaves the section unchanged.
    center.post(CommandNames::navigateSection);
    center.post(CommandNames::navigateSection, 4);
    EXPECT_EQ(model->selectedSection(), NavigationSection::copied);

    // With no drive selected, the eject command only sets the alert message.
    center.post(CommandNames::safeEjectTarget);
    EXPECT_EQ(second.alertMessage(), QStringLiteral("No external drive is currently selected."));
    center.post(CommandNames::focusSearch);
    EXPECT_TRUE(second.isSearchFocused());
}

TEST_F(ContentModelTest, FirstRunSheetUntilAcknowledged)
{
    // First appearance shows the warning sheet and starts one scan, which must finish before the
    // test goes on.
    model->handleAppear();
    EXPECT_TRUE(model->showingBackupWarningSheet());
    EXPECT_TRUE(waitUntil([this] { return scans == 1 && !model->appScanner().isScanning(); }));
    // Acknowledging hides the sheet and stores true under backupWarningKey in the sandbox
    // preferences.
    model->acknowledgeBackupWarning();
    EXPECT_FALSE(model->showingBackupWarningSheet());
    EXPECT_EQ(sandbox.system().fakePreferences().value(ContentModel::backupWarningKey()), true);

    // A fresh model reads the stored flag and skips the sheet; setting the flag back to false
    // brings the sheet back.
    ContentModel relaunched(ledger);
    relaunched.handleAppear();
    EXPECT_FALSE(relaunched.showingBackupWarningSheet());
    sandbox.system().fakePreferences().setValue(ContentModel::backupWarningKey(), false);
    ContentModel reset(ledger);
    reset.handleAppear();
    EXPECT_TRUE(reset.showingBackupWarningSheet());
    // Both models scanned on appearing; waiting lets those scans end before the models are
    // destroyed.
    EXPECT_TRUE(waitUntil(
        [&] { return !relaunched.appScanner().isScanning() && !reset.appScanner().isScanning(); }));
}

TEST_F(ContentModelTest, RefreshScansInventoryThenLeftoversOfTheTarget)
{
    selectDrive();
    // A .staging- folder in the drive's Applications is what the staging cleaner reports as an
    // orphaned item.
    sandbox.makeFolder(sandbox.drive() + QStringLiteral("/Applications/Foo.app.staging-") +
                       QStringLiteral("0F8E3B52-6C1D-4C55-9D57-1F6E2A5B1C3D"));
    bundle(QStringLiteral("Alpha"));
    model->handleRefreshApps();
    // The second call arrives while the first scan runs, so scans stays at 1.
    model->handleRefreshApps(); // dropped: a scan runs
    EXPECT_TRUE(waitUntil([this] { return model->stagingCleaner().orphanedItems().size() == 1; }));
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(model->appScanner().apps().size(), 1);

    // The toolbar's refresh leaves the leftovers alone.
    model->stagingCleaner().setOrphanedItems({});
    model->startToolbarRescan();
    EXPECT_TRUE(waitUntil([this] { return scans == 2 && !model->appScanner().isScanning(); }));
    // Draining queued events before the check lets any late leftover result arrive, so an empty
    // list means none was produced.
    drainEvents();
    EXPECT_TRUE(model->stagingCleaner().orphanedItems().isEmpty());

    // Closing a progress sheet refreshes both.
    model->setShowingProgressSheet(true);
    // Dismissal hides the sheet and runs both scans: a third inventory scan, and a leftover scan
    // that finds the staging folder again.
    model->handleProgressSheetDismiss();
    EXPECT_FALSE(model->showingProgressSheet());
    EXPECT_TRUE(waitUntil([this] { return model->stagingCleaner().orphanedItems().size() == 1; }));
    EXPECT_EQ(scans, 3);
}

// A transfer killed right after its commit moved the drive's backup aside: the refresh's leftover
// scan puts it back, and the inventory, scanned before that, is scanned again to show it.
TEST_F(ContentModelTest, ARefreshShowsTheBackupAKilledCommitLeftAside)
{
    sandbox.mountDrive(sandbox.drive());
    selectDrive();
    const QString app = bundle(QStringLiteral("Alpha"));
    const QString copy = sandbox.drive() + QStringLiteral("/Applications/Alpha.app");
    // A hidden .rollback- bundle beside an empty copy path is the state a commit leaves after
    // moving the drive's backup aside.
    BundleBuilder(PathUtils::parentPath(copy) +
                  QStringLiteral("/.Alpha.app.rollback-0F8E3B52-6C1D-4C55-9D57-1F6E2A5B1C3D"))
        .identifier(QStringLiteral("com.example.Alpha"))
        .build();
    // The ledger records Alpha as copied to the drive, so once the backup is back in place the
    // scanner can mark the app copied.
    ledger.recordMigration(MigrationRecord(QStringLiteral("2025-01-01T00:00:00Z"),
                                           QStringLiteral("Alpha"), std::nullopt, std::nullopt, app,
                                           copy, false, MigrationStatus::copied(), {}),
                           QUrl::fromLocalFile(sandbox.drive()));
    model->handleRefreshApps();
    // The second scan is the one that sees the restored backup; the scan count is printed if the
    // wait fails.
    EXPECT_TRUE(waitUntil([this] {
        return scans == 2 && !model->appScanner().isScanning() &&
               model->appScanner().apps().value(0).status() == AppOffloadStatus::copied;
    })) << scans;
    // The rollback was put back rather than left behind, so the cleaner reports no orphans.
    EXPECT_TRUE(model->stagingCleaner().orphanedItems().isEmpty());
    // The list paints the backup back on the application's row.
    AppListView list;
    list.resize(640, 300);
    list.appModel()->setApps(model->appScanner().apps());
    list.show();
    // PaintedTexts collects the strings the viewport draws; joined with |, they are printed if the
    // copied label is missing.
    const QStringList painted = PaintedTexts::of(list.viewport());
    EXPECT_TRUE(painted.contains(label(AppOffloadStatus::copied)))
        << painted.join(QLatin1Char('|')).toStdString();
}

TEST_F(ContentModelTest, SafeEjectNotices)
{
    model->handleSafeEjectTarget();
    expectNotice(QStringLiteral("No external drive is currently selected."));

    selectDrive();
    // A success uses a fixed sentence naming the drive and ignores the returned message; a failure
    // shows its message as given, or a generic sentence naming the drive when there is none.
    const struct
    {
        EjectResult result;
        QString notice;
    } cases[] = {
        {{true, QStringLiteral("ignored")},
         QStringLiteral("\"Backup\" was safely ejected and can now be unplugged.")},
        {{false, QStringLiteral("Quit Editor first.")}, QStringLiteral("Quit Editor first.")},
        {{false, std::nullopt}, QStringLiteral("Could not eject \"Backup\".")},
    };
    for (const auto &entry : cases) {
        // Each case swaps in a safelyEject that records its argument and returns a ready future
        // holding the case's result.
        TransferOperations operations = model->transferOperations();
        QList<TargetVolume> ejected;
        operations.safelyEject = [&](const TargetVolume &volume) {
            ejected.append(volume);
            return QtFuture::makeReadyFuture(entry.result);
        };
        model->setTransferOperations(operations);
        // Clearing the alert first lets the wait catch the alert raised by this call rather than
        // the previous one.
        model->setShowAlert(false);
        model->handleSafeEjectTarget();
        EXPECT_TRUE(waitUntil([this] { return model->showAlert(); }));
        expectNotice(entry.notice);
        // Each handler call ejects exactly the selected drive, once.
        EXPECT_EQ(ejected, QList<TargetVolume>({drive()}));
    }
}

// --- Drive-change rescans ---

TEST_F(ContentModelTest, DriveChangesInABurstRescanOnce)
{
    TargetVolume first = drive(QStringLiteral("One"));
    model->volumeManager().applyRefreshedVolumes({first});
    first.freeBytes -= 1; // a refresh that only finds other free space counts too
    model->volumeManager().applyRefreshedVolumes({first});
    // Two refreshes in a row each start a pause, and the rescan task stays pending until one
    // elapses.
    ASSERT_EQ(delay.started(), 2);
    EXPECT_EQ(model->volumeRescanTaskState(), ContentModel::RescanTaskState::pending);

    // Elapsing the cancelled first pause runs no scan, even after queued events are drained.
    delay.elapse(0); // the cancelled one
    drainEvents();
    EXPECT_EQ(scans, 0);
    // Elapsing the latest pause runs exactly one scan, and the task reaches finished.
    delay.elapse(1);
    EXPECT_TRUE(waitUntil([this] {
        return model->volumeRescanTaskState() == ContentModel::RescanTaskState::finished;
    }));
    EXPECT_EQ(scans, 1);

    // The same list again, or another target alone, starts nothing.
    model->volumeManager().applyRefreshedVolumes({first});
    model->volumeManager().setSelectedVolume(drive(QStringLiteral("Other")));
    EXPECT_EQ(delay.started(), 2);
}

TEST_F(ContentModelTest, DriveChangeRescanIsDroppedWhileBusy)
{
    const struct
    {
        const char *name;
        std::function<void(bool)> setBusy;
    } cases[] = {
        {"offload", [this](bool busy) { model->offloadEngine().setIsOffloading(busy); }},
        {"restore", [this](bool busy) { model->restoreEngine().setIsRestoring(busy); }},
    };
    // Raising the free space each time makes every list differ from the last, so each refresh
    // starts a new pause; the newest is delay.started() - 1.
    qint64 free = 100;
    for (const auto &entry : cases) {
        entry.setBusy(true);
        TargetVolume volume = drive();
        volume.freeBytes = ++free;
        model->volumeManager().applyRefreshedVolumes({volume});
        delay.elapse(delay.started() - 1);
        // While an engine is busy the rescan is dropped, yet the task still reaches finished.
        EXPECT_TRUE(waitUntil([this] {
            return model->volumeRescanTaskState() == ContentModel::RescanTaskState::finished;
        })) << entry.name;
        entry.setBusy(false);
    }
    // A scan running at the end of the pause drops it as well.
    TargetVolume volume = drive();
    volume.freeBytes = ++free;
    model->volumeManager().applyRefreshedVolumes({volume});
    // A scan started just before the pause elapses makes the rescan drop itself, so the only scan
    // counted is this one.
    const QFuture<void> running = model->appScanner().scanAsync();
    delay.elapse(delay.started() - 1);
    EXPECT_TRUE(waitUntil([this] {
        return model->volumeRescanTaskState() == ContentModel::RescanTaskState::finished;
    }));
    EXPECT_TRUE(waitFor(running));
    EXPECT_EQ(scans, 1);
}

} // namespace
