// Settling the changes a drive's ledger owes: half of them records made while the drive's
// ledger was busy elsewhere, half the statuses of restores made meanwhile, all settled at the
// next scan in one go.
//
//   bench_settle_owed [counts=100,1000] [rounds=3]
//
// The Mac and the drive are folders of a sandbox in the temporary folder (TMPDIR).

#include "services/LedgerService.h"
#include "support/Sandbox.h"
#include "support/StoppedHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {

MigrationRecord record(const QString &name)
{
    return MigrationRecord(QStringLiteral("2025-01-01T00:00:00Z"), name, std::nullopt, std::nullopt,
                           QStringLiteral("/Applications/%1.app").arg(name),
                           QStringLiteral("/Volumes/Drive/%1.app").arg(name), true,
                           MigrationStatus::active(), {});
}

// Milliseconds the settling of `count` owed changes took.
qint64 settle(int count)
{
    Sandbox sandbox;
    sandbox.mountDrive(sandbox.drive());
    const QUrl drive = QUrl::fromLocalFile(sandbox.drive());
    LedgerService ledger;
    for (int i = 0; i < count / 2; ++i)
        (void)ledger.recordMigration(record(QStringLiteral("Restored%1").arg(i)), drive);
    {
        StoppedHolder busy(sandbox.drive() + QStringLiteral("/.korvanthelix_ledger.lock"));
        ledger.setWriterWaitLimit(std::chrono::milliseconds(1));
        for (int i = 0; i < count / 2; ++i) {
            (void)ledger.recordMigration(record(QStringLiteral("Recorded%1").arg(i)), drive);
            (void)ledger.updateRecordStatus(QStringLiteral("/Applications/Restored%1.app").arg(i),
                                            MigrationStatus::restored(), std::nullopt, drive);
        }
    }
    const QString owed = sandbox.home() + QStringLiteral("/.config/korvanthelix/owed");
    const qsizetype before = QDir(owed).entryList(QDir::Files).size();
    ledger.setWriterWaitLimit(std::chrono::seconds(15));
    QElapsedTimer clock;
    clock.start();
    ledger.settleOwedChanges();
    const qint64 elapsed = clock.elapsed();
    const qsizetype after = QDir(owed).entryList(QDir::Files).size();
    if (before != count || after != 0)
        std::fprintf(stderr, "%lld changes were owed, %lld are still owed\n",
                     static_cast<long long>(before), static_cast<long long>(after));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList counts = QString::fromLocal8Bit(argc > 1 ? argv[1] : "100,1000")
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    for (const QString &count : counts) {
        std::printf("%d owed changes:", count.toInt());
        for (int round = 0; round < rounds; ++round)
            std::printf(" %lld ms", static_cast<long long>(settle(count.toInt())));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
