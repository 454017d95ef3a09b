#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Which drive a drive ledger lies on, told apart from every other drive whatever it is named and
// wherever it is mounted: two drives can share a name (and so a mount point), and a device id
// changes with every mount. A change a drive's ledger still owes is addressed to its drive this
// way, never by the folder the drive was mounted at. Safe from any thread; blocks on the drive.
namespace LedgerFiles {

// What tells one drive from all others.
struct LedgerDrive
{
    QString id;         // "uuid:" + the volume's UUID, or "kept:" + the id kept on the drive
    QString mountPoint; // where it was mounted when it was identified

    friend bool operator==(const LedgerDrive &, const LedgerDrive &) = default;
};

// A drive ledger's folder, and the drive it lies on.
struct LedgerPlace
{
    QString folder; // where it was when the change was owed
    QString drive;  // LedgerDrive::id; empty where it could not be told (owed before drives were)
    QString within; // the folder's path below the drive's mount point; empty at its root

    [[nodiscard]] bool identified() const { return !drive.isEmpty(); }
    friend bool operator==(const LedgerPlace &, const LedgerPlace &) = default;
};

// The file at the root of a drive in the volumes folder that keeps its id where the platform gives
// the volume no UUID (a tmpfs, a share): made once, by whoever first needs it, and never replaced
// while it reads. A file system elsewhere without a UUID cannot be told apart.
[[nodiscard]] QString driveIdFileName();

// The drive holding `folder` now (in the volumes folder, only one mounted there); with `keep`,
// an id is made on a drive that has neither a UUID nor one kept yet. Nothing where no drive holds
// it, or its id can neither be read nor made.
[[nodiscard]] std::optional<LedgerDrive> identifyDrive(const QString &folder, bool keep);

// `folder` as a place on `drive`, identified before (it may be gone now), where the folder lies
// below its mount point (unidentified where `drive` has no id: it could not be told); otherwise
// on the drive holding it now (`keep` as for identifyDrive), and unidentified where that cannot
// be told.
[[nodiscard]] LedgerPlace placeOf(const QString &folder, const std::optional<LedgerDrive> &drive,
                                  bool keep);

// Where a place's folder is now: on its own drive, at its place or at the same folder of that
// drive mounted elsewhere. Nothing, and why in words that go inside a sentence, where its drive is
// not connected or another drive stands at its place. An unidentified place is taken where it was:
// what it is given there must be judged by the ledger it finds.
struct PlaceNow
{
    std::optional<QString> folder;
    QString why;
};
[[nodiscard]] PlaceNow locate(const LedgerPlace &place);

[[nodiscard]] QJsonObject placeToJson(const LedgerPlace &place);
// Nothing where `object` names no folder.
[[nodiscard]] std::optional<LedgerPlace> placeFromJson(const QJsonObject &object);

} // namespace LedgerFiles
