/*
 * Owns the app scanner, volume manager, offload and restore engines and staging cleaner for one
 * window, and turns their signals into view state. The section, subfolder and filtered app lists
 * are built lazily from the scanner's inventory and cached; invalidateDerived drops only the
 * caches a change affects, and queueDerivedSignal merges bursts of changes into one
 * derivedListsChanged. The view-state setters store a value and emit its signal. Command handlers
 * pick the affected apps and pass them to offload, restore, eject or cleanup steps, whose engine
 * calls go through m_operations, a set of replaceable functions.
 */
#include "views/main/ContentModel.h"

#include "platform/System.h"
#include "services/AppScanner.h"
#include "services/LedgerService.h"
#include "transfer/AppProxyHelper.h"
#include "transfer/OffloadEngine.h"
#include "transfer/RestoreEngine.h"
#include "transfer/StagingCleaner.h"
#include "views/main/CommandCenter.h"
#include "views/main/SidebarManager.h"
#include "volumes/VolumeManager.h"

#include <QPromise>
#include <QTimer>

// Delegates with the process-wide ledger, so every model built this way shares one ledger.
ContentModel::ContentModel(QObject *parent)
    : ContentModel(LedgerService::shared(), parent)
{}

// The services get this model as their QObject parent, so they are deleted with it.
ContentModel::ContentModel(LedgerService &ledger, QObject *parent)
    : QObject(parent)
    , m_ledger(ledger)
    , m_appScanner(new AppScanner(ledger, this))
    , m_volumeManager(new VolumeManager(&ledger, this))
    , m_offloadEngine(new OffloadEngine(this))
    , m_restoreEngine(new RestoreEngine(ledger, this))
    , m_stagingCleaner(new StagingCleaner(ledger, this))
{
    // This runs in the body, after the initializer list, because the default operations capture
    // the engine and manager pointers built there.
    m_operations = defaultOperations();
    // This is the baseline for the comparison in watchServices. Without it, the first republish of
    // an unchanged list would count as a change and start a rescan.
    m_lastVolumes = m_volumeManager->availableVolumes();
    // A copy staged on the drive is a leftover only while no transfer of any window runs.
    m_stagingCleaner->setTransferProbe([] { return TransferRegistry::shared().isBusy(); });
    // Connections are made last, once the baseline and operations exist, so no signal reaches a
    // half-built model.
    watchServices();
}

ContentModel::~ContentModel() = default;

// Returns the shared sidebar manager, not one owned by this model.
SidebarManager &ContentModel::sidebarManager() const
{
    return SidebarManager::shared();
}

// Each lambda captures the engine pointer, not the model, so a call goes straight to the engine
// that this model owns.
TransferOperations ContentModel::defaultOperations()
{
    TransferOperations operations;
    operations.executeOffload =
        [engine = m_offloadEngine](const AppItem &app, const TargetVolume &target, bool copyOnly) {
            return engine->executeOffload(app, target, copyOnly);
        };
    operations.updateBackup = [engine = m_offloadEngine](const AppItem &app,
                                                         const TargetVolume &target) {
        return engine->updateBackup(app, target);
    };
    operations.reoffloadAppBundle = [engine = m_offloadEngine](const AppItem &app,
                                                               const TargetVolume &target) {
        return engine->reoffloadAppBundle(app, target);
    };
    operations.restoreBatch = [engine = m_restoreEngine](const QList<AppItem> &apps,
                                                         const std::optional<QUrl> &url) {
        return engine->restoreBatch(apps, url);
    };
    operations.promoteToRootApplications = [](const AppItem &app) {
        return AppProxyHelper::promoteToRootApplications(app);
    };
    operations.safelyEject = [manager = m_volumeManager](const TargetVolume &volume) {
        return manager->safelyEject(volume);
    };
    // The future stays unfinished until the timer fires. The timer's context object is this model,
    // so the timer and its copy of the promise go away with the model.
    operations.delay = [this](std::chrono::milliseconds pause) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> future = promise->future();
        // A model gone before the pause ends drops the promise, which finishes the future.
        QTimer::singleShot(pause, this, [promise] { promise->finish(); });
        return future;
    };
    return operations;
}

// Lets a caller replace only some operations. Any member left empty falls back to a freshly built
// default. For example, a caller that sets only delay still gets the real offload, restore and
// eject engines.
void ContentModel::setTransferOperations(TransferOperations operations)
{
    const TransferOperations defaults = defaultOperations();
    const auto keep = [](auto &member, const auto &fallback) {
        if (!member)
            member = fallback;
    };
    keep(operations.executeOffload, defaults.executeOffload);
    keep(operations.updateBackup, defaults.updateBackup);
    keep(operations.reoffloadAppBundle, defaults.reoffloadAppBundle);
    keep(operations.restoreBatch, defaults.restoreBatch);
    keep(operations.promoteToRootApplications, defaults.promoteToRootApplications);
    keep(operations.safelyEject, defaults.safelyEject);
    keep(operations.delay, defaults.delay);
    m_operations = std::move(operations);
}

void ContentModel::watchServices()
{
    // A new inventory changes every derived list and the section counts, so it takes the widest
    // invalidation.
    connect(m_appScanner, &AppScanner::appsChanged, this,
            [this] { invalidateDerived(Change::inventory); });
    // Duplicates, ledger records and orphaned staging items don't feed the cached lists. They only
    // ask the views to read again.
    connect(m_appScanner, &AppScanner::duplicateLocalInstancesChanged, this,
            &ContentModel::queueDerivedSignal);
    connect(&m_ledger, &LedgerService::recordsChanged, this, &ContentModel::queueDerivedSignal);
    connect(m_stagingCleaner, &StagingCleaner::orphanedItemsChanged, this,
            &ContentModel::queueDerivedSignal);
    // After copies are put back, the inventory on disk has changed, so a fresh scan is started.
    connect(m_stagingCleaner, &StagingCleaner::copiesPutBack, this,
            [this] { m_appScanner->scanAsync(); });
    // The manager republishes its list on every refresh; only a different list counts.
    connect(m_volumeManager, &VolumeManager::availableVolumesChanged, this, [this] {
        const QList<TargetVolume> volumes = m_volumeManager->availableVolumes();
        if (volumes == m_lastVolumes)
            return;
        m_lastVolumes = volumes;
        handleAvailableVolumesChange();
    });
}

// The shortcut callbacks route to this model's handlers. The help guide arrives only as a posted
// command name, which is matched here.
void ContentModel::subscribeToCommands(CommandCenter &center)
{
    KeyboardShortcutsModifier shortcuts;
    shortcuts.onFocusSearch = [this] { handleFocusSearch(); };
    shortcuts.onRefresh = [this] { handleRefreshApps(); };
    shortcuts.onSelectAll = [this] { handleSelectAllFilteredApps(); };
    shortcuts.onClearSelection = [this] { handleClearAppSelection(); };
    shortcuts.onOffloadSelected = [this] { handleOffloadSelectedApps(); };
    shortcuts.onRestoreSelected = [this] { handleRestoreSelectedApps(); };
    shortcuts.onSafeEject = [this] { handleSafeEjectTarget(); };
    shortcuts.onNavigateSection = [this](const QString &title) { handleNavigateSection(title); };
    shortcuts.attach(center, this);
    connect(&center, &CommandCenter::posted, this, [this](const QString &name) {
        if (name == CommandNames::openHelpGuide)
            handleOpenHelpGuide();
    });
}

// --- Derived lists ---

void ContentModel::invalidateDerived(Change change)
{
    // There are three widths of invalidation. Change::criteria drops only the filtered list. Any
    // other change also drops the section apps and subfolders. Change::inventory additionally
    // clears the per-section counts, which depend on nothing but the inventory.
    if (change == Change::inventory)
        m_sectionCounts.clear();
    if (change != Change::criteria) {
        m_sectionApps.reset();
        m_subfolders.reset();
    }
    m_filteredApps.reset();
    queueDerivedSignal();
}

// Many changes in one event-loop pass produce a single queued derivedListsChanged.
void ContentModel::queueDerivedSignal()
{
    if (m_derivedSignalQueued)
        return;
    m_derivedSignalQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before emitting, so a slot that changes the lists again can
            // queue one more signal instead of being swallowed.
            m_derivedSignalQueued = false;
            emit derivedListsChanged();
        },
        Qt::QueuedConnection);
}

// This scans the whole inventory, whatever section or filter is chosen.
QList<AppItem> ContentModel::needsReoffloadApps() const
{
    QList<AppItem> apps;
    for (const AppItem &app : m_appScanner->apps()) {
        if (app.isOverwrittenOffload)
            apps.append(app);
    }
    return apps;
}

QList<AppItem> ContentModel::outOfSyncBackupApps() const
{
    QList<AppItem> apps;
    for (const AppItem &app : m_appScanner->apps()) {
        if (app.isUpdateOutOfSync)
            apps.append(app);
    }
    return apps;
}

// The sizes of the cleaner's current orphaned items are added up. With no items the total is 0.
qint64 ContentModel::orphanedStagingBytes() const
{
    qint64 total = 0;
    for (const OrphanedStagingItem &item : m_stagingCleaner->orphanedItems())
        total += item.size;
    return total;
}

qint64 ContentModel::redundantCopiesBytes() const
{
    qint64 total = 0;
    for (const DuplicateLocalInstance &instance : m_appScanner->duplicateLocalInstances())
        total += instance.localApp.totalSelectedSize();
    return total;
}

// The list is built on first use and kept until invalidateDerived resets it. Resetting destroys
// it, so a caller must not hold the returned reference past the next invalidation.
const QList<AppItem> &ContentModel::appsForSelectedSection() const
{
    if (!m_sectionApps)
        m_sectionApps = AppList::appsForSection(m_appScanner->apps(), m_criteria.section);
    return *m_sectionApps;
}

const QStringList &ContentModel::availableSubfolders() const
{
    // Subfolders come from the section's apps, not the filtered ones, so choosing a subfolder or
    // typing a search doesn't shrink the choices.
    if (!m_subfolders)
        m_subfolders = AppList::availableSubfolders(appsForSelectedSection());
    return *m_subfolders;
}

const QList<AppItem> &ContentModel::filteredApps() const
{
    // Filtering starts from the cached section list, so a criteria change reuses the section work.
    if (!m_filteredApps)
        m_filteredApps = AppList::filteredApps(appsForSelectedSection(), m_criteria);
    return *m_filteredApps;
}

// The order follows the inventory, not the order of selection. Ids with no app left in the
// inventory are dropped silently.
QList<AppItem> ContentModel::selectedApps() const
{
    QList<AppItem> apps;
    if (m_selectedAppIds.isEmpty())
        return apps;
    for (const AppItem &app : m_appScanner->apps()) {
        if (m_selectedAppIds.contains(app.id()))
            apps.append(app);
    }
    return apps;
}

qint64 ContentModel::selectedAppsTotalBytes() const
{
    qint64 total = 0;
    const QList<AppItem> apps = selectedApps();
    for (const AppItem &app : apps)
        total += app.totalSelectedSize();
    return total;
}

std::optional<AppItem> ContentModel::singleSelectedApp() const
{
    // This yields a value only for exactly one selected id, and also yields nullopt when that id
    // has left the inventory.
    if (m_selectedAppIds.size() != 1)
        return std::nullopt;
    const QString id = *m_selectedAppIds.cbegin();
    for (const AppItem &app : m_appScanner->apps()) {
        if (app.id() == id)
            return app;
    }
    return std::nullopt;
}

int ContentModel::sectionCount(NavigationSection section) const
{
    // History counts ledger records, read live every time and never cached.
    if (section == NavigationSection::history)
        return int(m_ledger.records().size());
    const auto cached = m_sectionCounts.constFind(section);
    if (cached != m_sectionCounts.cend())
        return *cached;
    // Other sections are counted once per inventory. Section and criteria changes keep these
    // counts.
    const int count = int(AppList::appsForSection(m_appScanner->apps(), section).size());
    m_sectionCounts.insert(section, count);
    return count;
}

// --- View state ---

void ContentModel::setSelectedSection(std::optional<NavigationSection> section)
{
    // Whether the section changed is decided before assigning. Invalidation and the signal always
    // happen, but the subfolder and selection reset only on a real change.
    const bool changed = section != m_criteria.section;
    m_criteria.section = section;
    invalidateDerived(Change::section);
    emit selectedSectionChanged();
    if (changed) {
        setSelectedSubfolder(ListCriteria::allSubfolders());
        setSelectedAppIds({});
    }
}

// There is no equality check: every call emits, even with the same ids.
void ContentModel::setSelectedAppIds(const QSet<QString> &ids)
{
    m_selectedAppIds = ids;
    emit selectedAppIdsChanged();
}

void ContentModel::setSearchText(const QString &text)
{
    m_criteria.searchText = text;
    invalidateDerived(Change::criteria);
    emit searchTextChanged();
}

void ContentModel::setStatusFilter(AppStatusFilter filter)
{
    m_criteria.statusFilter = filter;
    invalidateDerived(Change::criteria);
    emit statusFilterChanged();
}

void ContentModel::setSizeFilter(AppSizeFilter filter)
{
    m_criteria.sizeFilter = filter;
    invalidateDerived(Change::criteria);
    emit sizeFilterChanged();
}

void ContentModel::setSortOrder(AppSortOrder order)
{
    m_criteria.sortOrder = order;
    invalidateDerived(Change::criteria);
    emit sortOrderChanged();
}

void ContentModel::setSelectedSubfolder(const QString &subfolder)
{
    m_criteria.subfolder = subfolder;
    invalidateDerived(Change::criteria);
    emit selectedSubfolderChanged();
}

void ContentModel::setShowingProgressSheet(bool showing)
{
    m_showingProgressSheet = showing;
    emit showingProgressSheetChanged();
}

void ContentModel::setShowingRestoreProgressSheet(bool showing)
{
    m_showingRestoreProgressSheet = showing;
    emit showingRestoreProgressSheetChanged();
}

void ContentModel::setShowingHelpSheet(bool showing)
{
    m_showingHelpSheet = showing;
    emit showingHelpSheetChanged();
}

void ContentModel::setShowingBackupWarningSheet(bool showing)
{
    m_showingBackupWarningSheet = showing;
    emit showingBackupWarningSheetChanged();
}

bool ContentModel::hasAcknowledgedBackupWarning() const
{
    // The acknowledgement lives in the platform preferences, not in the model, and is read again
    // on each call.
    return System::current().preferences().value(backupWarningKey()).toBool();
}

void ContentModel::setHasAcknowledgedBackupWarning(bool acknowledged)
{
    System::current().preferences().setValue(backupWarningKey(), acknowledged);
    emit hasAcknowledgedBackupWarningChanged();
}

void ContentModel::setShowingCleanDuplicatesConfirm(bool showing)
{
    m_showingCleanDuplicatesConfirm = showing;
    emit showingCleanDuplicatesConfirmChanged();
}

void ContentModel::setShowingCleanStagingConfirm(bool showing)
{
    m_showingCleanStagingConfirm = showing;
    emit showingCleanStagingConfirmChanged();
}

void ContentModel::setShowingDuplicateInstancesSheet(bool showing)
{
    m_showingDuplicateInstancesSheet = showing;
    emit showingDuplicateInstancesSheetChanged();
}

void ContentModel::setAlertMessage(const std::optional<QString> &message)
{
    m_alertMessage = message;
    emit alertMessageChanged();
}

void ContentModel::setShowAlert(bool showing)
{
    m_showAlert = showing;
    emit showAlertChanged();
}

void ContentModel::setIsSearchFocused(bool focused)
{
    m_isSearchFocused = focused;
    emit isSearchFocusedChanged();
}

void ContentModel::setOffloadTaskReport(const TaskReport &report)
{
    m_offloadReport = report;
    emit offloadTaskReportChanged();
}

void ContentModel::setRestoreTaskReport(const TaskReport &report)
{
    m_restoreReport = report;
    emit restoreTaskReportChanged();
}

void ContentModel::presentNotice(const QString &message)
{
    setAlertMessage(message);
    setShowAlert(true);
}

std::optional<QUrl> ContentModel::selectedTargetURL() const
{
    const std::optional<TargetVolume> target = m_volumeManager->selectedVolume();
    // Yields nullopt when no drive is selected.
    return target ? std::optional<QUrl>(target->url) : std::nullopt;
}

ContentModel::RescanTaskState ContentModel::volumeRescanTaskState() const
{
    // None means no volume change has been handled yet. Otherwise the latest task decides between
    // finished and pending.
    if (!m_volumeRescanTask)
        return RescanTaskState::none;
    return m_volumeRescanTask->finished ? RescanTaskState::finished : RescanTaskState::pending;
}

// --- Selection ---

void ContentModel::toggleSelection(const AppItem &app)
{
    QSet<QString> ids = m_selectedAppIds;
    // remove returns false when the id was absent, and then it is inserted. So a second call on
    // the same app undoes the first.
    if (!ids.remove(app.id()))
        ids.insert(app.id());
    setSelectedAppIds(ids);
}

void ContentModel::handleRowTap(const AppItem &app, bool commandKeyHeld)
{
    if (commandKeyHeld)
        toggleSelection(app);
    else
        setSelectedAppIds({app.id()});
}

void ContentModel::toggleSelectAll()
{
    const QList<AppItem> &listed = filteredApps();
    // Only the sizes are compared. With 3 apps listed and any 3 ids selected, the call clears the
    // selection; otherwise it selects every listed app.
    if (m_selectedAppIds.size() == listed.size()) {
        setSelectedAppIds({});
        return;
    }
    QSet<QString> ids;
    for (const AppItem &app : listed)
        ids.insert(app.id());
    setSelectedAppIds(ids);
}

// --- Lifecycle ---

void ContentModel::handleAppear()
{
    // The reminder sheet is shown first, but it doesn't hold back the refresh.
    if (!hasAcknowledgedBackupWarning())
        setShowingBackupWarningSheet(true);
    refreshAfterOperation();
}

void ContentModel::handleAvailableVolumesChange()
{
    // An earlier task is only marked cancelled. Each change gets a task object of its own, shared
    // with delayedVolumeRescan, and volumeRescanTaskState reports only the newest.
    if (m_volumeRescanTask)
        m_volumeRescanTask->cancelled = true;
    auto task = std::make_shared<RescanTask>();
    m_volumeRescanTask = task;
    emit volumeRescanTaskStateChanged();
    delayedVolumeRescan(task);
}

void ContentModel::handleProgressSheetDismiss()
{
    setShowingProgressSheet(false);
    refreshAfterOperation();
}

void ContentModel::handleRestoreSheetDismiss()
{
    setShowingRestoreProgressSheet(false);
    refreshAfterOperation();
}

void ContentModel::startToolbarRescan()
{
    m_appScanner->scanAsync();
}

void ContentModel::acknowledgeBackupWarning()
{
    setHasAcknowledgedBackupWarning(true);
    setShowingBackupWarningSheet(false);
}

// --- Command handlers ---

void ContentModel::handleFocusSearch()
{
    // Leaving history goes through setSelectedSection, which also resets the subfolder and the
    // selection before focus moves to the search.
    if (m_criteria.section == NavigationSection::history)
        setSelectedSection(NavigationSection::allApps);
    setIsSearchFocused(true);
}

void ContentModel::handleRefreshApps()
{
    // A refresh asked for while a scan runs is dropped, not queued.
    if (m_appScanner->isScanning())
        return;
    refreshAfterOperation();
}

void ContentModel::handleSelectAllFilteredApps()
{
    // The history section lists no apps, so there is nothing to select there.
    if (m_criteria.section == NavigationSection::history)
        return;
    QSet<QString> ids;
    for (const AppItem &app : filteredApps())
        ids.insert(app.id());
    setSelectedAppIds(ids);
}

void ContentModel::handleClearAppSelection()
{
    setSelectedAppIds({});
}

// Only selected apps that are offload candidates are kept. One goes the single-app path, several
// go as a batch, and none does nothing.
void ContentModel::handleOffloadSelectedApps()
{
    QList<AppItem> candidates;
    const QList<AppItem> selected = selectedApps();
    for (const AppItem &app : selected) {
        if (AppList::isOffloadCandidate(app))
            candidates.append(app);
    }
    if (candidates.size() == 1)
        offloadSingleApp(candidates.first(), false);
    else if (candidates.size() > 1)
        offloadAppsBatch(candidates, false);
}

// The same split as for offload, but over selected apps that are already offloaded.
void ContentModel::handleRestoreSelectedApps()
{
    QList<AppItem> offloaded;
    const QList<AppItem> selected = selectedApps();
    for (const AppItem &app : selected) {
        if (AppList::isOffloadedItem(app))
            offloaded.append(app);
    }
    if (offloaded.size() == 1)
        restoreSingleApp(offloaded.first());
    else if (offloaded.size() > 1)
        restoreAppsBatch(offloaded);
}

// Decides whether a command is enabled. Eject needs a selected drive, and the selection commands
// need at least one selected id. All other names are always enabled.
bool ContentModel::commandApplies(const QString &name) const
{
    if (name == CommandNames::safeEjectTarget)
        return m_volumeManager->selectedVolume().has_value();
    if (name == CommandNames::offloadSelectedApps || name == CommandNames::restoreSelectedApps ||
        name == CommandNames::clearAppSelection)
        return !m_selectedAppIds.isEmpty();
    return true;
}

void ContentModel::handleSafeEjectTarget()
{
    const std::optional<TargetVolume> volume = m_volumeManager->selectedVolume();
    // Without a selected drive the user gets a notice instead of an eject.
    if (!volume) {
        presentNotice(QStringLiteral("No external drive is currently selected."));
        return;
    }
    runSafeEject(*volume);
}

void ContentModel::handleNavigateSection(const QString &title)
{
    // A title that names no known section is ignored.
    if (const std::optional<NavigationSection> section = fromLabel<NavigationSection>(title))
        setSelectedSection(*section);
}

void ContentModel::handleOpenHelpGuide()
{
    setShowingHelpSheet(true);
}

void ContentModel::handleCleanDuplicates()
{
    m_appScanner->cleanAllDuplicateAliases();
}

void ContentModel::handleCleanStaging()
{
    // With no drive selected, an empty URL is passed on as it is.
    runStagingCleanup(selectedTargetURL());
}
