#include "services/LedgerWithdrawals.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "services/AppLogger.h"
#include "services/LedgerService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace LedgerFiles {

namespace {

const QLatin1String kRecordKey("record");
const QLatin1String kLedgerFolderKey("ledger_folder");
const QLatin1String kLedgerDriveKey("ledger_drive");
const QLatin1String kLedgerWithinKey("ledger_within");
const QLatin1String kDriveClearKey("drive_clear");
const QLatin1String kDoneKey("done");

QString driveLedgerIn(const QString &folder)
{
    return joinName(folder, LedgerService::driveLedgerFileName());
}

} // namespace

WithdrawalsFile parseWithdrawals(const QString &path)
{
    WithdrawalsFile result{readFile(path, maxOwedBytes), {}, {}};
    if (result.file.state != FileState::read) {
        result.problem = result.file.problem;
        return result;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(result.file.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        result.problem = parseError.error != QJsonParseError::NoError
                             ? QStringLiteral("it is not JSON: ") + parseError.errorString()
                             : QStringLiteral("it is not a JSON array");
        return result;
    }
    // One damaged entry spoils only itself: the others keep their records withdrawn.
    const QJsonArray array = document.array();
    int damaged = 0;
    for (const QJsonValue &value : array) {
        const QJsonObject record = value.toObject().value(kRecordKey).toObject();
        const QJsonValue path = record.value(QLatin1String("app_original_path"));
        const QJsonValue timestamp = record.value(QLatin1String("timestamp"));
        const QJsonValue folder = value.toObject().value(kLedgerFolderKey);
        if (!path.isString() || !timestamp.isString() || !folder.isString()) {
            ++damaged;
            continue;
        }
        const QJsonObject entry = value.toObject();
        result.entries.append({path.toString() + QLatin1Char('_') + timestamp.toString(),
                               record,
                               {folder.toString(), entry.value(kLedgerDriveKey).toString(),
                                entry.value(kLedgerWithinKey).toString()},
                               entry.value(kDriveClearKey).toBool(false),
                               entry.value(kDoneKey).toBool(false)});
    }
    if (damaged > 0)
        result.problem =
            QStringLiteral("%1 of its %2 entries cannot be read").arg(damaged).arg(array.size());
    return result;
}

WithdrawalsStore::WithdrawalsStore(QString path, DamageReports &reports)
    : m_path(std::move(path))
    , m_reports(reports)
{}

WithdrawalsFile WithdrawalsStore::read() const
{
    WithdrawalsFile file = parseWithdrawals(m_path);
    if (!file.problem.isEmpty())
        m_reports.tell(m_path, file.problem,
                       QStringLiteral("The list of withdrawn migration records '") + m_path +
                           QStringLiteral("' cannot be read whole (") + file.problem +
                           QStringLiteral("). A record named only in what cannot be read may "
                                          "show again as if it were in force. What can be read "
                                          "is kept, and the file is set aside before it is next "
                                          "written."));
    return file;
}

QSet<QString> WithdrawalsStore::keys() const
{
    QSet<QString> keys;
    for (const Withdrawal &entry : read().entries)
        keys.insert(entry.key);
    return keys;
}

void WithdrawalsStore::save(const WithdrawalsFile &read, const QList<Withdrawal> &entries) const
{
    if (!read.problem.isEmpty()) {
        // Kept as it is, for whoever wants to look; what of it reads goes on in `entries`. A
        // copy, not a move, so that nothing is lost if the program ends before the new file is
        // in place.
        const QString aside = setAside(m_path, read.file, read.file.state == FileState::read, 0);
        AppLogger::shared().log(
            AppLogLevel::warning, category,
            QStringLiteral("The damaged list of withdrawn migration records '") + m_path +
                QStringLiteral("' was set aside as '") + aside +
                QStringLiteral("'; what of it could be read is kept."));
    }
    QJsonArray array;
    for (const Withdrawal &entry : entries) {
        if (entry.done) {
            // Kept for its key alone, and for its name in the log.
            QJsonObject record;
            for (const QLatin1String key :
                 {QLatin1String("app_name"), QLatin1String("app_original_path"),
                  QLatin1String("timestamp")})
                record.insert(key, entry.record.value(key));
            array.append(
                QJsonObject{{kRecordKey, record}, {kLedgerFolderKey, QString()}, {kDoneKey, true}});
            continue;
        }
        QJsonObject object{{kRecordKey, entry.record}, {kLedgerFolderKey, entry.place.folder}};
        if (entry.place.identified()) {
            object.insert(kLedgerDriveKey, entry.place.drive);
            object.insert(kLedgerWithinKey, entry.place.within);
        }
        if (entry.driveClear)
            object.insert(kDriveClearKey, true);
        array.append(object);
    }
    saveBytes(QJsonDocument(array).toJson(QJsonDocument::Indented), m_path);
    // A later damage of the new file is told again.
    if (!read.problem.isEmpty())
        m_reports.forget(m_path, read.problem);
}

void WithdrawalsStore::saveEntry(const MigrationRecord &record, const LedgerPlace &place) const
{
    const WithdrawalsFile file = read();
    const QString key = mergeKey(record);
    QList<Withdrawal> entries = file.entries;
    entries.removeIf([&](const Withdrawal &entry) { return entry.key == key; });
    entries.append({key, record.toJson(), place, false});
    save(file, entries);
}

void WithdrawalsStore::dropEntry(const QString &key) const
{
    const WithdrawalsFile file = read();
    QList<Withdrawal> entries = file.entries;
    if (entries.removeIf([&](const Withdrawal &entry) { return entry.key == key; }) > 0)
        save(file, entries);
}

void WithdrawalsStore::noteCleared(const QSet<QString> &keys, bool everywhere) const
{
    const WithdrawalsFile file = read();
    QList<Withdrawal> entries = file.entries;
    bool changed = false;
    for (Withdrawal &entry : entries) {
        if (!keys.contains(entry.key) || (entry.driveClear && entry.done == everywhere))
            continue;
        entry.driveClear = true;
        entry.done = entry.done || everywhere;
        changed = true;
    }
    if (changed)
        save(file, entries);
}

void WithdrawalsStore::forgetDone() const
{
    const WithdrawalsFile file = read();
    QList<Withdrawal> entries = file.entries;
    if (entries.removeIf([](const Withdrawal &entry) { return entry.done; }) > 0)
        save(file, entries);
}

bool WithdrawalsStore::anyPending() const
{
    const QList<Withdrawal> entries = read().entries;
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const Withdrawal &entry) { return !entry.done; });
}

QStringList WithdrawalsStore::settle(const QStringList &homeLedgers,
                                     FileLock::Clock::time_point deadline) const
{
    const WithdrawalsFile file = read();
    QSet<QString> owed;
    for (const Withdrawal &entry : file.entries) {
        if (!entry.done)
            owed.insert(entry.key);
    }
    if (owed.isEmpty())
        return {};
    // Each home ledger is given up what it lists; one that cannot be read, or rewritten, keeps
    // its records owed.
    QSet<QString> homeStill;
    std::exception_ptr homeFailure;
    for (const QString &path : homeLedgers)
        homeStill.unite(removeFromHomeLedger(path, owed, deadline, homeFailure));
    // Each withdrawal is given up by the ledger of its own drive alone, wherever that is mounted
    // now: another drive at its place, or one that copied its ledger, may list the same record
    // as its own. One given before drives were told apart goes to the ledger at its place. Each
    // ledger is written once, for all the records it owes.
    struct Due
    {
        QString folder;
        QSet<QString> keys;
        DriveSettlement settlement;
    };
    QHash<QString, Due> dues;      // by the ledger's place now
    QHash<QString, QString> dueOf; // by key
    QStringList waiting;
    const auto wait = [&](const Withdrawal &entry, const QString &why) {
        waiting.append(QStringLiteral("the withdrawal of '") +
                       entry.record.value(QLatin1String("app_name")).toString() +
                       QStringLiteral("' from the ledger in '") + entry.place.folder +
                       QStringLiteral("' (") +
                       (entry.place.identified() ? entry.place.drive
                                                 : QStringLiteral("a drive not told apart")) +
                       QStringLiteral("): ") + why);
    };
    for (const Withdrawal &entry : file.entries) {
        if (entry.done || entry.driveClear || entry.place.folder.isEmpty())
            continue;
        const PlaceNow now = locate(entry.place);
        if (!now.folder) {
            wait(entry, now.why);
            continue;
        }
        const QString place = PathUtils::standardized(driveLedgerIn(*now.folder));
        Due &due = dues[place];
        due.folder = *now.folder;
        due.keys.insert(entry.key);
        dueOf.insert(entry.key, place);
    }
    for (Due &due : dues)
        due.settlement =
            settleDriveLedger(due.folder, due.keys, driveHolding(due.folder), deadline);
    // Given up once the ledger it was given to, on that very drive, is proven to list it no more;
    // where the drive cannot be told, only the ledger that listed it proves it is the one.
    const auto givenUp = [&](const Withdrawal &entry) {
        if (entry.driveClear || entry.place.folder.isEmpty())
            return true;
        const auto place = dueOf.constFind(entry.key);
        if (place == dueOf.cend())
            return false;
        const DriveSettlement &settlement = dues.value(*place).settlement;
        if (!settlement.clear) {
            wait(entry, QStringLiteral("its ledger could not be read clear of it"));
            return false;
        }
        // A ledger that never listed it, on a drive that cannot be told from another of its
        // name, can never prove it withdrawn: given up, and told once.
        if (!entry.place.identified() && !settlement.listed.contains(entry.key))
            AppLogger::shared().log(
                AppLogLevel::warning, category,
                QStringLiteral("The withdrawal of '") +
                    entry.record.value(QLatin1String("app_name")).toString() +
                    QStringLiteral("' is not given to the drive's ledger in '") +
                    entry.place.folder +
                    QStringLiteral("': it does not list the record, and the drive cannot be told "
                                   "from another of its name, so only this Mac knows of it."));
        return true;
    };
    // A record is done once its drive and both home ledgers are clear of it: it is kept out.
    QList<Withdrawal> entries = file.entries;
    bool changed = false;
    for (Withdrawal &entry : entries) {
        if (entry.done)
            continue;
        const bool driveClear = givenUp(entry);
        if (driveClear && !entry.driveClear)
            changed = entry.driveClear = true;
        if (driveClear && !homeStill.contains(entry.key))
            changed = entry.done = true;
        if (homeStill.contains(entry.key))
            waiting.append(QStringLiteral("the withdrawal of '") +
                           entry.record.value(QLatin1String("app_name")).toString() +
                           QStringLiteral("' from your Mac's ledgers"));
    }
    if (changed) {
        try {
            save(file, entries);
        } catch (const OperationError &) {
            // Still owed on paper only: the next settling finds nothing listed and writes
            // nothing.
        }
    }
    return waiting;
}

QSet<QString> removeFromHomeLedger(const QString &path, const QSet<QString> &keys,
                                   FileLock::Clock::time_point deadline,
                                   std::exception_ptr &failure)
{
    const LedgerFile before = readLedger(path);
    if (before.state() == FileState::missing)
        return {};
    if (before.state() != FileState::read)
        return keys;
    const QSet<QString> listed = listedIn(before.records, keys);
    if (listed.isEmpty())
        return {};
    try {
        (void)rewriteLedger(path, without(keys), std::nullopt, deadline);
    } catch (const OperationError &) {
        if (!failure)
            failure = std::current_exception();
        return listed;
    }
    const LedgerFile after = readLedger(path);
    if (after.state() == FileState::missing)
        return {};
    return after.state() == FileState::read ? listedIn(after.records, keys) : keys;
}

DriveSettlement settleDriveLedger(const QString &folder, const QSet<QString> &keys,
                                  const std::optional<FileSystemIdentity> &drive,
                                  FileLock::Clock::time_point deadline)
{
    DriveSettlement result;
    if (!drive)
        return result;
    const QString path = driveLedgerIn(folder);
    // A missing ledger proves nothing: it may be one being renamed away, or not there yet, as
    // while a drive is pulled out.
    const auto provenClear = [&](const LedgerFile &file) {
        return file.state() == FileState::read && file.file.device == drive->device &&
               listedIn(file.records, keys).isEmpty() && stillThere(path) && drive->holds(folder);
    };
    const LedgerFile file = readLedger(path, true);
    result.listed = listedIn(file.records, keys);
    if (result.listed.isEmpty() || file.file.device != drive->device) {
        result.clear = provenClear(file);
        return result;
    }
    if (!drive->holds(folder))
        return result;
    try {
        (void)rewriteLedger(path, without(keys), drive, deadline);
    } catch (const OperationError &) {
        // A drive that cannot store its ledger, or is being written elsewhere, keeps listing
        // the records for now.
        return result;
    }
    result.clear = provenClear(readLedger(path, true));
    return result;
}

} // namespace LedgerFiles
