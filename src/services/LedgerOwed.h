#pragma once

#include "services/LedgerDrives.h"
#include "services/LedgerFiles.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Changes that ledgers still owe (see LedgerService.h): each in a file of its own in the owed
// folder, written and read without any lock, and the doing of one where it is owed, proven by
// the ledger read back (a drive's from its disk) before it is forgotten.
namespace LedgerFiles {

class WithdrawalsStore;

enum class OwedKind { withdrawal, status, append };

// A change that ledgers still owe, in a file of its own. A record is owed from before its first
// write: to the Mac's own ledger too until that holds it (`home`), and to the drive ledgers of
// `places`, which are given it as the Mac's ledgers hold it by then (a status changed since
// included), never as it was first written. Each drive ledger is owed it on its own drive alone.
struct OwedChange
{
    OwedKind kind = OwedKind::status;
    MigrationRecord record;    // as withdrawn, as it is to stand, or as it was appended
    QList<LedgerPlace> places; // the drive ledgers that still owe it
    QString path;              // its file, once read
    bool home = false;         // an appended record the Mac's own ledger does not hold yet
};

// Why a drive ledger still owes a change, and what the change waits for.
struct Owing
{
    enum class Until {
        free,      // another writer holds its lock
        connected, // its drive is not there
        writable,  // its ledger could not be read or written
    };
    QString folder;
    QString why;
    Until until = Until::writable;
    QString drive = {}; // LedgerDrive::id; empty where its drive could not be told apart
};

// The owed folder of one home folder. A damaged file there is told once and left as it is: the
// change it held is not done.
class OwedStore
{
public:
    OwedStore(QString folder, DamageReports &reports);

    [[nodiscard]] QList<OwedChange> read() const;
    // Remembering a change again replaces its file (one per kind and record).
    void save(const OwedChange &change) const;
    void drop(const OwedChange &change) const;
    // The records whose withdrawal is owed.
    [[nodiscard]] QSet<QString> withdrawnKeys() const;
    // Removes what saves cut short left in the folder.
    void removeLeftovers() const;

private:
    [[nodiscard]] QString pathOf(const OwedChange &change) const;

    QString m_folder;
    DamageReports &m_reports;
};

// Why an owed change is still owed, by the home ledgers and by each drive ledger.
struct OwedOutcome
{
    std::optional<QString> home;
    QList<Owing> drives;
};

// How the history names the drive of the ledger in `folder`: its folder in the volumes root,
// else the folder's own name.
[[nodiscard]] QString driveName(const QString &folder);
// What a note says of `owing`: "the drive 'Backup' will be updated when it is next free", one
// clause for each drive and what it waits for, joined by "; ".
[[nodiscard]] QString whenUpdated(const QList<Owing> &owing);
// For the log: "'folder': why", joined by "; ".
[[nodiscard]] QString reasons(const QList<Owing> &owing);

// Callers hold the writer locks: does the owed statuses and records of `changes` where they are
// owed (both in `homeLedgers`, the local ledger first, where they owe it, then each drive ledger
// on its own drive), proves them, forgets each one done and keeps what is still owed. Each
// ledger is read and written a bounded number of times, however many the changes: every status
// before any record, so that a record goes to a drive as the home ledgers hold it then. One they
// no longer hold, read whole, is owed nothing more. With `homeFirst` (a change that could not be
// remembered), a change the Mac's ledgers did not take goes to no drive. Returns why each is
// still owed, in the order of `changes`.
QList<OwedOutcome> doOwed(const OwedStore &store, const QList<OwedChange> &changes,
                          const QStringList &homeLedgers, FileLock::Clock::time_point deadline,
                          bool homeFirst = false);

// Callers hold the writer locks: gives `owed`, a record the Mac's own ledger holds now, to the
// drive ledger of its one place, there and then, with `change` (which adds it), only where that
// ledger's folder lies on its own drive (a place that cannot be told apart: on whatever drive is
// mounted there). Where the ledger does not take it, the record stays owed to a drive that can
// be told apart (saved in `store`; `kept`: the file saved before still owes it, should that fail)
// and to none that cannot: its place is cleared and `never` (when given) gets `untold`, why it
// cannot be told apart. Returns why it was not taken, to go inside a sentence, also told in the
// log; nothing where it was, and then nothing is owed to the drive.
std::optional<QString> giveNewRecord(const OwedStore &store, OwedChange &owed, const Change &change,
                                     FileLock::Clock::time_point deadline, const QString &untold,
                                     bool kept, QString *never);

// Callers hold the writer locks: the owed withdrawals of `owed` join the withdrawals file.
void takeInOwedWithdrawals(const OwedStore &store, const WithdrawalsStore &withdrawals,
                           const QList<OwedChange> &owed);

// Callers hold the writer locks: the owed statuses and records of `owed` done as doOwed() does
// them; those of a record in `withdrawn` are owed nothing more. Returns what still waits, and
// why, one clause each for the log.
QStringList settleOwedRecords(const OwedStore &store, const QList<OwedChange> &owed,
                              const QSet<QString> &withdrawn, const QStringList &homeLedgers,
                              FileLock::Clock::time_point deadline);
// For the log: what of `changes` still waits by their `outcomes` (doOwed's), one clause each:
// "the record of 'Foo' for the ledger in '/Volumes/Backup' (uuid:…): the drive is not
// connected".
[[nodiscard]] QStringList stillOwed(const QList<OwedChange> &changes,
                                    const QList<OwedOutcome> &outcomes);

} // namespace LedgerFiles
