#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class LedgerService;

// A commit on the drive moves the older copy at a place aside, under "." + name + ".rollback-" +
// UUID in the same folder, and then the new copy from its staged name into the place. A program
// stopped between the two moves loses nothing, yet leaves empty the place that the record in
// force names. The older copy is what goes back: the new one cannot be proven whole any more (it
// was verified, if at all, against a source that may have changed since, by a program that is
// gone), while the older one is what the record describes. The staged copy is then a leftover.
// Any thread.
namespace CommitRecovery {

// The names of the older copies waiting in the open folder `folder` to go back to `name`, where
// nothing stands: its items named "." + name + ".rollback-" + UUID. None where something stands
// there.
[[nodiscard]] QStringList olderCopiesAt(int folder, const QString &name);
// Which of them goes back: the one alone. Of two or more, nothing tells which stood there last,
// so none is chosen; `why` (when given) says so.
[[nodiscard]] std::optional<QString> strandedCopy(const QStringList &olderCopies,
                                                  QString *why = nullptr);
[[nodiscard]] std::optional<QString> strandedCopy(int folder, const QString &name);

// Tells the activity log, in `category`, that the older copy `aside` went back to `place`.
void tell(const QString &category, const QString &place, const QString &aside);
// Tells the activity log, in `category`, that `olderCopies` wait beside the empty `place` and
// were left where they are, and `why` (words that go inside a sentence).
void tellHeldBack(const QString &category, const QString &place, const QStringList &olderCopies,
                  const QString &why);

// For the scan, while no transfer runs: puts back each older copy waiting beside an empty place
// on a connected drive that a record in force names, where the ledgers make the place this
// Mac's (PlaceClaims::isThisMacs), and removes the staged copy beside it. Each is renamed in its
// folder, entered from the drive's root without following a link and on the drive's file
// system, with the program's own rights only: a scan never asks for the administrator's.
// Returns the places put back.
QStringList putBackStrandedCopies(const LedgerService &ledger);

} // namespace CommitRecovery
