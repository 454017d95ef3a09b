#include "services/LedgerOwed.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/Sha256.h"
#include "platform/System.h"
#include "services/AppLogger.h"
#include "services/DurableFile.h"
#include "services/LedgerService.h"
#include "services/LedgerWithdrawals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace LedgerFiles {

namespace {

const QLatin1String kRecordKey("record");
const QLatin1String kKindKey("kind");
const QLatin1String kLedgerPlacesKey("ledger_places");
const QLatin1String kLedgerFoldersKey("ledger_folders"); // of changes owed before places were
const QLatin1String kHomeKey("home");

QString kindLabel(OwedKind kind)
{
    switch (kind) {
    case OwedKind::withdrawal:
        return QStringLiteral("withdrawal");
    case OwedKind::status:
        return QStringLiteral("status");
    case OwedKind::append:
        return QStringLiteral("append");
    }
    return {};
}

std::optional<OwedKind> kindOf(const QString &label)
{
    for (const OwedKind kind : {OwedKind::withdrawal, OwedKind::status, OwedKind::append}) {
        if (kindLabel(kind) == label)
            return kind;
    }
    return std::nullopt;
}

// Whether a ledger listing `listed` (nothing where it does not list it) shows `record` given as
// `kind`: an appended record listed, and not still "active" where it moved on; a status no longer
// "active", or, in a ledger that is surely the one it is owed to (`ownLedger`), its record not
// listed at all (a record still owed there is given with the status).
bool showsDone(const MigrationRecord *listed, OwedKind kind, const MigrationRecord &record,
               bool ownLedger)
{
    if (kind == OwedKind::append)
        return listed != nullptr && (listed->status != MigrationStatus::active() ||
                                     record.status == MigrationStatus::active());
    if (listed == nullptr)
        return ownLedger;
    return listed->status != MigrationStatus::active();
}

// The changes one rewrite gives a ledger, each record found by its key once, however many.
struct Batch
{
    // Statuses, given first to every "active" copy of their records.
    QList<MigrationRecord> statuses;
    // Records: appended where not listed and `first` is true, else brought up to their status
    // where a listed copy still says "active". A drive that cannot be told from another of its
    // name is given only what names its record already.
    QList<std::pair<MigrationRecord, bool>> records;

    [[nodiscard]] Change change() const
    {
        return [batch = *this](QList<MigrationRecord> &records) {
            QHash<QString, QList<qsizetype>> at;
            for (qsizetype i = 0; i < records.size(); ++i)
                at[mergeKey(records.at(i))].append(i);
            const auto give = [&records](qsizetype i, const MigrationRecord &to) {
                MigrationRecord &listed = records[i];
                if (listed.status != MigrationStatus::active() ||
                    to.status == MigrationStatus::active())
                    return false;
                listed.status = to.status;
                listed.restoredAt = to.restoredAt;
                return true;
            };
            bool changed = false;
            for (const MigrationRecord &status : batch.statuses) {
                for (const qsizetype i : at.value(mergeKey(status)))
                    changed = give(i, status) || changed;
            }
            for (const auto &[record, mayAppend] : batch.records) {
                const QString key = mergeKey(record);
                const auto found = at.constFind(key);
                if (found != at.cend()) {
                    changed = give(found->first(), record) || changed;
                } else if (mayAppend) {
                    at[key].append(records.size());
                    records.append(record);
                    changed = true;
                }
            }
            return changed;
        };
    }
};

// A place whose drive could not be told apart when the change was owed: it never will be.
bool untellable(const LedgerPlace &place)
{
    return !place.identified() && !place.legacy;
}

// "the status "restored" of 'Foo'", "the record of 'Foo'".
QString describe(const OwedChange &change)
{
    return (change.kind == OwedKind::status
                ? QStringLiteral("the status \"") + change.record.status + QStringLiteral("\" of '")
                : QStringLiteral("the record of '")) +
           change.record.appName + QLatin1Char('\'');
}

// One owed change's part in a settling: what it gives the drives, and what still owes it.
struct Doing
{
    OwedChange change;
    MigrationRecord pushed; // what the drives are given
    bool toDrives = true;   // false: it waits for the Mac's ledgers first, or is forgotten
    bool forgotten = false; // its record is no longer in the Mac's history
    OwedOutcome outcome;
    QList<bool> placeOwed; // by place of `change`: still owed there

    void owe(qsizetype place, const QString &why, Owing::Until until = Owing::Until::writable)
    {
        placeOwed[place] = true;
        outcome.drives.append(
            {change.places.at(place).folder, why, until, change.places.at(place).drive});
    }
    // No ledger that does not list its record can ever be given it on a drive that cannot be
    // told from another of its name: the place is owed nothing more, and the log says so once.
    void giveUp(qsizetype place)
    {
        QString what = describe(change);
        what[0] = what.at(0).toUpper();
        AppLogger::shared().log(AppLogLevel::warning, category,
                                what + QStringLiteral(" is not given to the drive's ledger in '") +
                                    change.places.at(place).folder +
                                    QStringLiteral("': it does not list the record, and the drive "
                                                   "cannot be told from another of its name, so "
                                                   "only this Mac knows of it."));
    }
    void oweEverywhere(const QString &why)
    {
        for (qsizetype p = 0; p < change.places.size(); ++p)
            owe(p, why);
    }
};

// Gives the home ledgers their owed statuses, and the local ledger (the first) its owed records,
// each ledger read, rewritten and read back once.
void giveHome(QList<Doing> &doings, const QStringList &homeLedgers,
              FileLock::Clock::time_point deadline)
{
    for (qsizetype l = 0; l < homeLedgers.size(); ++l) {
        const QString &path = homeLedgers.at(l);
        const LedgerFile before = readLedger(path);
        const RecordIndex listed(before.records);
        QList<qsizetype> pending;
        Batch batch;
        for (qsizetype i = 0; i < doings.size(); ++i) {
            OwedChange &change = doings[i].change;
            const MigrationRecord *found = listed.find(mergeKey(change.record));
            if (change.kind == OwedKind::status) {
                // One that cannot be read is left as it is.
                if (before.state() != FileState::read ||
                    showsDone(found, change.kind, change.record, true))
                    continue;
                batch.statuses.append(change.record);
            } else if (change.kind == OwedKind::append && change.home && l == 0) {
                change.home = found == nullptr;
                if (!change.home)
                    continue;
                batch.records.append({change.record, true});
            } else {
                continue;
            }
            pending.append(i);
        }
        if (pending.isEmpty())
            continue;
        try {
            (void)rewriteLedger(path, batch.change(), std::nullopt, deadline);
        } catch (const OperationError &failure) {
            for (const qsizetype i : std::as_const(pending))
                doings[i].outcome.home = FileLock::reasonOf(failure);
            continue;
        }
        const LedgerFile after = readLedger(path);
        const RecordIndex listedAfter(after.records);
        for (const qsizetype i : std::as_const(pending)) {
            Doing &doing = doings[i];
            const MigrationRecord *found = listedAfter.find(mergeKey(doing.change.record));
            if (doing.change.kind == OwedKind::append) {
                doing.change.home = found == nullptr;
                if (doing.change.home)
                    doing.outcome.home = QStringLiteral("it did not read back with the record");
            } else if (after.state() == FileState::read &&
                       !showsDone(found, doing.change.kind, doing.change.record, true)) {
                doing.outcome.home = QStringLiteral("it did not read back with the change");
            }
        }
    }
}

// Sets what each owed record gives the drives: as the home ledgers hold it now; the owed copy
// while the Mac's own ledger still owes it. Nothing where the home ledgers, read whole, no longer
// hold it; nothing yet where one of them cannot be read.
void takeHomeCopies(QList<Doing> &doings, const QStringList &homeLedgers)
{
    QList<MigrationRecord> readOrder;
    bool whole = true;
    for (const QString &path : homeLedgers) {
        const LedgerFile file = readLedger(path);
        readOrder.append(file.records);
        whole = whole && (file.state() == FileState::read || file.state() == FileState::missing);
    }
    const QList<MigrationRecord> held = merge(readOrder, {});
    const RecordIndex byKey(held);
    for (Doing &doing : doings) {
        if (doing.change.kind != OwedKind::append || doing.change.home)
            continue;
        if (const MigrationRecord *found = byKey.find(mergeKey(doing.change.record))) {
            doing.pushed = *found;
        } else if (whole) {
            // Taken out of the Mac's history since: no drive is given it any more.
            doing.forgotten = true;
            doing.toDrives = false;
        } else {
            doing.toDrives = false;
            doing.oweEverywhere(QStringLiteral("your Mac's ledger cannot be read"));
        }
    }
}

// The changes owed to one drive ledger: by doing and place.
struct LedgerDue
{
    QString folder;
    QList<std::pair<qsizetype, qsizetype>> items;
};

// Pushes what `due` owes into the drive ledger in its folder and proves each there: that ledger,
// read whole from its disk on the drive mounted there, shows it. Read before and after, and
// written once.
void pushToDrive(QList<Doing> &doings, const LedgerDue &due, FileLock::Clock::time_point deadline)
{
    const auto oweAll = [&](const QList<std::pair<qsizetype, qsizetype>> &items, const QString &why,
                            Owing::Until until) {
        for (const auto &[i, p] : items)
            doings[i].owe(p, why, until);
    };
    const std::optional<FileSystemIdentity> drive = driveHolding(due.folder);
    if (!drive) {
        for (const auto &[i, p] : due.items) {
            // A record is never added where its drive cannot be told apart.
            if (doings.at(i).change.kind == OwedKind::append &&
                untellable(doings.at(i).change.places.at(p)))
                doings[i].giveUp(p);
            else
                doings[i].owe(p, QStringLiteral("the drive is not connected"),
                              Owing::Until::connected);
        }
        return;
    }
    const QString path = joinName(due.folder, LedgerService::driveLedgerFileName());
    // Each read judged once: whole, from its disk on this drive, still there and mounted.
    struct Judged
    {
        LedgerFile file;
        RecordIndex listed;
        bool readThere = false;
        bool missingThere = false;
    };
    const auto judge = [&](Judged &judged) {
        const bool mounted = drive->holds(due.folder);
        judged.readThere = mounted && judged.file.state() == FileState::read &&
                           judged.file.file.device == drive->device && stillThere(path);
        judged.missingThere = mounted && judged.file.state() == FileState::missing;
    };
    const auto done = [&](const Judged &judged, qsizetype i, qsizetype p) {
        const Doing &doing = doings.at(i);
        const bool own = doing.change.places.at(p).identified();
        // On its own drive, a ledger that is not there owes no status.
        if (own && doing.change.kind == OwedKind::status && judged.missingThere)
            return true;
        return judged.readThere && showsDone(judged.listed.find(mergeKey(doing.pushed)),
                                             doing.change.kind, doing.pushed, own);
    };
    Judged before{readLedger(path, true), {}};
    before.listed = RecordIndex(before.file.records);
    judge(before);
    QList<std::pair<qsizetype, qsizetype>> pending;
    bool appends = false;
    for (const auto &item : due.items) {
        if (done(before, item.first, item.second))
            continue;
        Doing &doing = doings[item.first];
        if (untellable(doing.change.places.at(item.second)) &&
            (before.readThere || before.missingThere) &&
            !before.listed.find(mergeKey(doing.pushed))) {
            doing.giveUp(item.second);
            continue;
        }
        pending.append(item);
        appends = appends || doings.at(item.first).change.kind == OwedKind::append;
    }
    if (pending.isEmpty())
        return;
    // A status goes only into a ledger that reads; a record may start a new one.
    if (before.file.state() == FileState::unreadable ||
        (!appends && before.file.state() != FileState::read))
        return oweAll(pending,
                      before.file.state() == FileState::missing
                          ? QStringLiteral("its ledger is not there")
                          : QStringLiteral("its ledger cannot be read: ") +
                                before.file.file.problem,
                      Owing::Until::writable);
    Batch batch;
    for (const auto &[i, p] : std::as_const(pending)) {
        const Doing &doing = doings.at(i);
        if (doing.change.kind == OwedKind::status)
            batch.statuses.append(doing.pushed);
        else
            batch.records.append({doing.pushed, doing.change.places.at(p).identified()});
    }
    try {
        (void)rewriteLedger(path, batch.change(), drive, deadline);
    } catch (const OperationError &failure) {
        return oweAll(pending, FileLock::reasonOf(failure),
                      failure.code() == EWOULDBLOCK ? Owing::Until::free : Owing::Until::writable);
    }
    Judged after{readLedger(path, true), {}};
    after.listed = RecordIndex(after.file.records);
    judge(after);
    for (const auto &[i, p] : std::as_const(pending)) {
        if (done(after, i, p))
            continue;
        doings[i].owe(p, doings.at(i).change.places.at(p).identified()
                             ? QStringLiteral("its ledger did not read back with the change from "
                                              "its disk")
                             : QStringLiteral("its ledger does not list the record, and its drive "
                                              "cannot be told from another of its name"));
    }
}

// Gives each change to the drive ledgers that owe it, each on its own drive, each ledger once.
void giveDrives(QList<Doing> &doings, FileLock::Clock::time_point deadline)
{
    QList<LedgerDue> dues;
    QHash<QString, qsizetype> dueOf; // by the ledger's place now
    QHash<QString, PlaceNow> located;
    for (qsizetype i = 0; i < doings.size(); ++i) {
        Doing &doing = doings[i];
        if (!doing.toDrives)
            continue;
        for (qsizetype p = 0; p < doing.change.places.size(); ++p) {
            const LedgerPlace &place = doing.change.places.at(p);
            const QString placeKey =
                place.folder + QLatin1Char('\n') + place.drive + QLatin1Char('\n') + place.within;
            auto found = located.constFind(placeKey);
            if (found == located.cend())
                found = located.insert(placeKey, locate(place));
            if (!found->folder) {
                doing.owe(p, found->why, Owing::Until::connected);
                continue;
            }
            const QString ledgerKey = PathUtils::standardized(*found->folder);
            qsizetype &index = dueOf[ledgerKey];
            if (index == 0) {
                dues.append({*found->folder, {}});
                index = dues.size();
            }
            dues[index - 1].items.append({i, p});
        }
    }
    for (const LedgerDue &due : std::as_const(dues))
        pushToDrive(doings, due, deadline);
}
} // namespace

OwedStore::OwedStore(QString folder, DamageReports &reports)
    : m_folder(std::move(folder))
    , m_reports(reports)
{}

QString OwedStore::pathOf(const OwedChange &change) const
{
    if (!change.path.isEmpty())
        return change.path;
    // One file per change and record: remembering it again replaces it.
    const QByteArray digest = Sha256::hash(mergeKey(change.record).toUtf8()).toHex().left(32);
    return m_folder + QLatin1Char('/') + kindLabel(change.kind) + QLatin1Char('-') +
           QString::fromLatin1(digest) + QStringLiteral(".json");
}

QList<OwedChange> OwedStore::read() const
{
    QList<OwedChange> owed;
    const QDir folder(m_folder);
    const QStringList names = folder.entryList(
        {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        const FileRead file = readFile(path, maxOwedBytes);
        const QJsonObject object = QJsonDocument::fromJson(file.bytes).object();
        const std::optional<OwedKind> kind = kindOf(object.value(kKindKey).toString());
        const std::optional<MigrationRecord> record =
            MigrationRecord::fromJson(object.value(kRecordKey));
        if (file.state == FileState::missing)
            continue;
        if (!kind || !record) {
            // Kept as it is for whoever looks; the change it held is not done.
            m_reports.tell(path, QStringLiteral("damaged"),
                           QStringLiteral("The owed ledger change '") + path +
                               QStringLiteral("' cannot be read") +
                               (file.problem.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (") + file.problem + QLatin1Char(')')) +
                               QStringLiteral("; it is left as it is."));
            continue;
        }
        QList<LedgerPlace> places;
        for (const QJsonValue &value : object.value(kLedgerPlacesKey).toArray()) {
            if (const std::optional<LedgerPlace> place = placeFromJson(value.toObject()))
                places.append(*place);
        }
        // Owed before drives were told apart: each is given only what it lists already.
        for (const QJsonValue &value : object.value(kLedgerFoldersKey).toArray()) {
            if (value.isString())
                places.append({value.toString(), {}, {}, true});
        }
        owed.append({*kind, *record, places, path, object.value(kHomeKey).toBool(false)});
    }
    return owed;
}

void OwedStore::save(const OwedChange &change) const
{
    QJsonArray places, legacy;
    for (const LedgerPlace &place : change.places) {
        if (place.legacy)
            legacy.append(place.folder);
        else
            places.append(placeToJson(place));
    }
    QJsonObject object{{kKindKey, kindLabel(change.kind)},
                       {kRecordKey, change.record.toJson()},
                       {kLedgerPlacesKey, places}};
    if (!legacy.isEmpty())
        object.insert(kLedgerFoldersKey, legacy);
    if (change.home)
        object.insert(kHomeKey, true);
    QDir().mkpath(m_folder);
    const QString path = pathOf(change);
    try {
        DurableFile::replace(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
    } catch (const OperationError &failure) {
        throwFileError(failure.code(), QStringLiteral("Cannot keep the change for later in %1: %2"),
                       path, failure.message());
    }
}

void OwedStore::removeLeftovers() const
{
    DurableFile::removeLeftoversIn(m_folder);
}

void OwedStore::drop(const OwedChange &change) const
{
    (void)::unlink(QFile::encodeName(pathOf(change)).constData());
}

QSet<QString> OwedStore::withdrawnKeys() const
{
    QSet<QString> keys;
    for (const OwedChange &change : read()) {
        if (change.kind == OwedKind::withdrawal)
            keys.insert(mergeKey(change.record));
    }
    return keys;
}

QString driveName(const QString &folder)
{
    const QString volumes = PathUtils::standardized(System::current().paths().volumesRoot);
    const QString place = PathUtils::standardized(folder);
    if (place.startsWith(volumes + QLatin1Char('/')))
        return place.mid(volumes.size() + 1).section(QLatin1Char('/'), 0, 0);
    return PathUtils::lastComponent(place);
}

QString whenUpdated(const QList<Owing> &owing)
{
    QStringList clauses;
    for (const Owing &owed : owing) {
        const QString wait =
            owed.until == Owing::Until::free ? QStringLiteral("when it is next free")
            : owed.until == Owing::Until::connected
                ? QStringLiteral("when it is next connected")
                : QStringLiteral("once its ledger can be written (") + owed.why + QLatin1Char(')');
        const QString clause = QStringLiteral("the drive '") + driveName(owed.folder) +
                               QStringLiteral("' will be updated ") + wait;
        if (!clauses.contains(clause))
            clauses.append(clause);
    }
    return clauses.join(QStringLiteral("; "));
}

QString reasons(const QList<Owing> &owing)
{
    QStringList out;
    for (const Owing &owed : owing)
        out.append(QLatin1Char('\'') + owed.folder + QStringLiteral("': ") + owed.why);
    return out.join(QStringLiteral("; "));
}

QList<OwedOutcome> doOwed(const OwedStore &store, const QList<OwedChange> &changes,
                          const QStringList &homeLedgers, FileLock::Clock::time_point deadline,
                          bool homeFirst)
{
    QList<Doing> doings;
    doings.reserve(changes.size());
    for (const OwedChange &change : changes) {
        if (change.kind == OwedKind::withdrawal)
            continue;
        Doing doing;
        doing.change = change;
        doing.pushed = change.record;
        doing.placeOwed = QList<bool>(change.places.size(), false);
        doings.append(std::move(doing));
    }
    giveHome(doings, homeLedgers, deadline);
    takeHomeCopies(doings, homeLedgers);
    if (homeFirst) {
        for (Doing &doing : doings) {
            if (doing.outcome.home && doing.toDrives) {
                doing.toDrives = false;
                doing.oweEverywhere(QStringLiteral("your Mac's ledger has to take it first"));
            }
        }
    }
    giveDrives(doings, deadline);
    QList<OwedOutcome> outcomes;
    for (qsizetype i = 0, d = 0; i < changes.size(); ++i) {
        if (changes.at(i).kind == OwedKind::withdrawal) {
            outcomes.append(OwedOutcome());
            continue;
        }
        Doing &doing = doings[d++];
        outcomes.append(doing.outcome);
        QList<LedgerPlace> still;
        for (qsizetype p = 0; p < doing.change.places.size(); ++p) {
            if (doing.placeOwed.at(p))
                still.append(doing.change.places.at(p));
        }
        if (doing.forgotten || (!doing.outcome.home && still.isEmpty())) {
            store.drop(doing.change);
            continue;
        }
        const OwedChange &before = changes.at(i);
        if (still == before.places && doing.pushed == before.record &&
            doing.change.home == before.home)
            continue;
        doing.change.places = still;
        doing.change.record = doing.pushed;
        try {
            store.save(doing.change);
        } catch (const OperationError &) {
            // The older file still names them all: each is proven again next time.
        }
    }
    return outcomes;
}

std::optional<QString> giveNewRecord(const OwedStore &store, OwedChange &owed, const Change &change,
                                     FileLock::Clock::time_point deadline, const QString &untold,
                                     bool kept, QString *never)
{
    try {
        (void)rewriteDriveLedger(owed.places.value(0), change, deadline);
        owed.places.clear();
        return std::nullopt;
    } catch (const OperationError &failure) {
        QString later;
        if (owed.places.value(0).identified()) {
            // Owed to the drive: the next settling adds it once the drive takes it.
            later = QStringLiteral(" It is added there at the next scan with the drive "
                                   "connected.");
            try {
                store.save(owed);
            } catch (const OperationError &notOwed) {
                if (!kept)
                    later = QStringLiteral(" It could not be kept for later either: ") +
                            notOwed.message();
            }
        } else {
            // A record goes only to a drive known to be its own: it is owed nowhere.
            if (never)
                *never = untold;
            later = QStringLiteral(" It is not added there later: the drive cannot be told from "
                                   "another of its name (") +
                    untold + QStringLiteral("), so only the Mac's ledger keeps it.");
        }
        AppLogger::shared().log(
            AppLogLevel::warning, category,
            QStringLiteral("The record of '") + owed.record.appName +
                QStringLiteral("' was not added to the drive's ledger '") +
                joinName(owed.places.value(0).folder, LedgerService::driveLedgerFileName()) +
                QStringLiteral("': ") + failure.message() +
                QStringLiteral(" The Mac's ledger holds it.") + later);
        if (!owed.places.value(0).identified())
            owed.places.clear();
        return FileLock::reasonOf(failure);
    }
}

void takeInOwedWithdrawals(const OwedStore &store, const WithdrawalsStore &withdrawals,
                           const QList<OwedChange> &owed)
{
    QList<Withdrawal> added;
    QList<OwedChange> taken;
    const WithdrawalsFile file = withdrawals.read();
    QSet<QString> listed;
    for (const Withdrawal &entry : file.entries)
        listed.insert(entry.key);
    for (const OwedChange &change : owed) {
        if (change.kind != OwedKind::withdrawal)
            continue;
        const QString key = mergeKey(change.record);
        if (!listed.contains(key)) {
            listed.insert(key);
            added.append(
                {key, change.record.toJson(), change.places.value(0, LedgerPlace{}), false});
        }
        taken.append(change);
    }
    try {
        if (!added.isEmpty())
            withdrawals.save(file, file.entries + added);
    } catch (const OperationError &) {
        return; // each stays owed in its own file, which hides the record all the same
    }
    for (const OwedChange &change : std::as_const(taken))
        store.drop(change);
}

QStringList stillOwed(const QList<OwedChange> &changes, const QList<OwedOutcome> &outcomes)
{
    QStringList clauses;
    for (qsizetype i = 0; i < changes.size() && i < outcomes.size(); ++i) {
        const QString what = describe(changes.at(i));
        if (const std::optional<QString> &home = outcomes.at(i).home)
            clauses.append(what + QStringLiteral(" for your Mac's ledger: ") + *home);
        for (const Owing &owing : outcomes.at(i).drives)
            clauses.append(
                what + QStringLiteral(" for the ledger in '") + owing.folder +
                QStringLiteral("' (") +
                (owing.drive.isEmpty() ? QStringLiteral("a drive not told apart") : owing.drive) +
                QStringLiteral("): ") + owing.why);
    }
    return clauses;
}

QStringList settleOwedRecords(const OwedStore &store, const QList<OwedChange> &owed,
                              const QSet<QString> &withdrawn, const QStringList &homeLedgers,
                              FileLock::Clock::time_point deadline)
{
    QList<OwedChange> due;
    for (const OwedChange &change : owed) {
        if (change.kind == OwedKind::withdrawal)
            continue;
        // A record taken back is owed nothing more.
        if (withdrawn.contains(mergeKey(change.record)))
            store.drop(change);
        else
            due.append(change);
    }
    return stillOwed(due, doOwed(store, due, homeLedgers, deadline));
}

} // namespace LedgerFiles
