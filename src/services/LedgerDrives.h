#pragma once

#include "services/LedgerFiles.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// Which drive a drive ledger lies on, told apart from every other drive whatever it is named and
// wherever it is mounted: two drives can share a name (and so a mount point), and a device id
// changes with every mount. A change a drive's ledger still owes is addressed to its drive this
// way, never by the folder the drive was mounted at. Safe from any thread; blocks on the drive.
namespace LedgerFiles {

// What tells one drive from all others. One drive may have two ids: one kept on it while its UUID
// was not known (a mount without it, an older kernel), and its UUID since. A change owed to
// either reaches it.
struct LedgerDrive
{
    QString id;           // what changes owed to it are addressed to: "uuid:" + the volume's UUID
                          // where it has one, else "kept:" + the id kept on the drive
    QString mountPoint;   // where it was mounted when it was identified
    QStringList ids = {}; // every id it answers to, `id` first
    QString untold = {};  // where `id` is empty: why it could not be told apart

    [[nodiscard]] bool answersTo(const QString &other) const
    {
        return other == id || ids.contains(other);
    }
    friend bool operator==(const LedgerDrive &, const LedgerDrive &) = default;
};

// A drive ledger's folder, and the drive it lies on.
struct LedgerPlace
{
    QString folder; // where it was when the change was owed
    QString drive;  // LedgerDrive::id; empty where it could not be told (owed before drives were)
    QString within; // the folder's path below the drive's mount point; empty at its root
    // Owed before drives were told apart: not known to be untellable, it waits for a ledger at
    // its place that lists its record. Any other place without a drive can never be told apart.
    bool legacy = false;

    [[nodiscard]] bool identified() const { return !drive.isEmpty(); }
    friend bool operator==(const LedgerPlace &, const LedgerPlace &) = default;
};

// The file at the root of a drive in the volumes folder that keeps its id where the platform says
// the volume has no UUID (a tmpfs, a share): made once, by whoever first needs it, and never
// replaced while it reads. Read on every drive that has one, whatever its UUID. A file system
// elsewhere without a UUID cannot be told apart.
[[nodiscard]] QString driveIdFileName();

// The drive holding `folder` now (in the volumes folder, only one mounted there); with `keep`,
// an id is made on a drive the platform says has no UUID and that keeps none yet, never on one
// whose UUID could not be asked for. Nothing where no drive holds it, or it has no id that can
// be read or made; then `why` (when given) says why it cannot be told apart, in words that go
// inside a sentence.
[[nodiscard]] std::optional<LedgerDrive> identifyDrive(const QString &folder, bool keep,
                                                       QString *why = nullptr);

// `folder` as a place on `drive`, identified before (it may be gone now), where the folder lies
// below its mount point (unidentified where `drive` has no id: it could not be told); otherwise
// on the drive holding it now (`keep` and `why` as for identifyDrive), and unidentified where
// that cannot be told.
[[nodiscard]] LedgerPlace placeOf(const QString &folder, const std::optional<LedgerDrive> &drive,
                                  bool keep, QString *why = nullptr);

// Where a place's folder is now: on its own drive (one that answers to its id), at its place or
// at the same folder of that drive mounted elsewhere. Nothing, and why in words that go inside a
// sentence, where its drive is not connected, another drive stands at its place, or the drive
// there cannot be told apart now. An unidentified place is taken where it was: what it is given
// there must be judged by the ledger it finds.
struct PlaceNow
{
    std::optional<QString> folder;
    QString why;
};
[[nodiscard]] PlaceNow locate(const LedgerPlace &place);

// Applies `change` to the drive ledger of `place` as rewriteLedger() does, only where its folder
// lies on its own drive now (at its place, or on its drive mounted elsewhere); where it does not
// (its drive gone, its empty mount-point folder left, another drive there), nothing is written
// and why is thrown.
LedgerFile rewriteDriveLedger(const LedgerPlace &place, const Change &change,
                              FileLock::Clock::time_point deadline);

[[nodiscard]] QJsonObject placeToJson(const LedgerPlace &place);
// Nothing where `object` names no folder.
[[nodiscard]] std::optional<LedgerPlace> placeFromJson(const QJsonObject &object);

} // namespace LedgerFiles
