/*
 * Tests LinkResolver and BundleFacts, building a fresh Sandbox for each case. It checks where an
 * item's link resolves when its relative target is missing, how many further links are followed,
 * which bundle identifier an item stands for, which ledger record governs a path, and which
 * volumes count as external. Each case creates files with BundleBuilder, writeInfoPlist or
 * makeSymlink, then compares the answer with an expected path below the sandbox root.
 */
#include "services/LinkResolver.h"
#include "services/BundleFacts.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

// The item /Applications/Tool.app -> "../Missing/Tool.app"; `bundles` are made below the
// sandbox root and `expected` is the first of the fallbacks that exists.
TEST(LinkResolution, RelativeTargetFallbacks)
{
    // Read in order, the rows rank the candidates: the literal relative target, then Intel Apps
    // nested twice, then Intel Apps, then the drive's Intel Apps folder, then the drive's
    // Applications. With none present, the literal target is still reported as resolved.
    const struct
    {
        QStringList bundles;
        QString expected;
    } cases[] = {
        {{"Missing/Tool.app", "Applications/Intel Apps/Tool.app"}, "Missing/Tool.app"},
        {{"Applications/Intel Apps/Intel Apps/Tool.app", "Applications/Intel Apps/Tool.app"},
         "Applications/Intel Apps/Intel Apps/Tool.app"},
        {{"Applications/Intel Apps/Tool.app", "Volumes/Drive/Applications/Tool.app"},
         "Applications/Intel Apps/Tool.app"},
        {{"Volumes/Drive/Applications/Intel Apps/Tool.app", "Volumes/Drive/Applications/Tool.app"},
         "Volumes/Drive/Applications/Intel Apps/Tool.app"},
        {{"Volumes/Drive/Applications/Tool.app"}, "Volumes/Drive/Applications/Tool.app"},
        {{}, "Missing/Tool.app"},
    };
    for (const auto &c : cases) {
        // A new sandbox per row, so bundles built for one row cannot satisfy a candidate in the
        // next.
        Sandbox sandbox;
        for (const QString &bundle : c.bundles)
            BundleBuilder(sandbox.path(bundle)).build();
        // The destination is relative, so it is read from the Applications folder and lands on
        // Missing/Tool.app below the root.
        const QString item = sandbox.makeSymlink(sandbox.applications() + "/Tool.app",
                                                 QStringLiteral("../Missing/Tool.app"));
        EXPECT_EQ(LinkResolver::resolveLinkTarget(item),
                  (LinkResolution{true, sandbox.path(c.expected)}))
            << c.expected.toStdString();
    }
}

TEST(LinkResolution, FollowsAtMostTenFurtherLinks)
{
    Sandbox sandbox;
    const QString bundle = BundleBuilder(sandbox.drive() + "/Tool.app").build();
    // Makes L1 to Ln in their own folder, each naming the next and the last naming the bundle. It
    // then returns an item in Applications that points at L1.
    const auto chain = [&](int links) {
        const QString folder = sandbox.path(QStringLiteral("chain%1").arg(links));
        for (int i = 1; i <= links; ++i)
            sandbox.makeSymlink(folder + QStringLiteral("/L%1").arg(i),
                                i == links ? bundle : QStringLiteral("L%1").arg(i + 1));
        return sandbox.makeSymlink(sandbox.applications() + QStringLiteral("/C%1.app").arg(links),
                                   folder + "/L1");
    };
    // Five links are within the limit, so the bundle itself comes back.
    EXPECT_EQ(LinkResolver::resolveLinkTarget(chain(5)).target, bundle);
    // The item's own destination L1, then ten hops to L11, itself a link.
    EXPECT_EQ(LinkResolver::resolveLinkTarget(chain(12)).target, sandbox.path("chain12/L11"));
}

TEST(LinkResolution, IdentifierOfWhatAnItemStandsFor)
{
    const QString proxyId = QStringLiteral("com.korvanthelix.proxy.tool");
    const QString targetId = QStringLiteral("com.acme.tool");
    // An item with a non-empty OriginalBundleIdentifier gives that identifier. If it is empty, the
    // target's identifier is used. An item whose target has no property list keeps its own
    // identifier. An alias file defers to the target, or gives nothing when the target has no
    // property list either.
    const struct
    {
        PlistFile::Entries item; // empty: an alias file without a property list
        bool targetHasPlist;
        std::optional<QString> expected;
    } cases[] = {
        {{{"CFBundleIdentifier", proxyId}, {"OriginalBundleIdentifier", "com.acme.orig"}},
         true,
         QStringLiteral("com.acme.orig")},
        {{{"CFBundleIdentifier", proxyId}, {"OriginalBundleIdentifier", QString()}},
         true,
         targetId},
        {{{"CFBundleIdentifier", proxyId}}, false, proxyId},
        {{{"CFBundleIdentifier", "com.acme.own"}}, true, QStringLiteral("com.acme.own")},
        {{}, true, targetId},
        {{}, false, std::nullopt},
    };
    for (const auto &c : cases) {
        Sandbox sandbox;
        const QString target = sandbox.drive() + "/Tool.app";
        // When this is skipped, the target has no property list, which is what those rows test.
        if (c.targetHasPlist)
            writeInfoPlist(target, {{"CFBundleIdentifier", targetId}});
        const QString item = sandbox.applications() + "/Tool.app";
        if (c.item.isEmpty())
            sandbox.writeFile(item, "alias");
        else
            writeInfoPlist(item, c.item);
        EXPECT_EQ(BundleFacts::bundleIdentifier(item, target), c.expected);
    }
}

TEST(LinkResolution, LedgerRecordIsTheNewestMatch)
{
    const QString path = QStringLiteral("/Applications/Tool.app");
    // Only the time and status vary; every record carries the same item path.
    const auto record = [&](const char *time, const QString &status) {
        return MigrationRecord(QString::fromUtf8(time), "Tool", {}, {}, path, {}, false, status,
                               {});
    };
    const MigrationRecord offload = record("2025-01-01T10:00:00Z", MigrationStatus::restored());
    const MigrationRecord backup = record("2025-03-01T10:00:00Z", MigrationStatus::copied());
    const MigrationRecord sameSecond = record("2025-03-01T10:00:00Z", MigrationStatus::active());

    // Listed the last read first; whatever the order, the newest decides.
    EXPECT_EQ(LinkResolver::ledgerRecord(path, {offload, backup}), backup);
    EXPECT_EQ(LinkResolver::ledgerRecord(path, {backup, offload}), backup);
    // A trailing slash on the queried path still matches the record's path.
    EXPECT_EQ(LinkResolver::ledgerRecord(path + "/", {offload}), offload);
    // Of equal times the one read last, listed first.
    EXPECT_EQ(LinkResolver::ledgerRecord(path, {sameSecond, backup}), sameSecond);
    // A path with no record gives no answer, not some other record.
    EXPECT_EQ(LinkResolver::ledgerRecord("/Applications/Other.app", {backup}), std::nullopt);
    // A time that places nothing (unreadable, or so far ahead that nothing could follow it) is
    // never the newest, first or last.
    for (const char *time : {"garbage", "9999-12-31T23:59:59Z", "2025-02-30T10:00:00Z"}) {
        const MigrationRecord odd = record(time, MigrationStatus::active());
        // Both list orders are checked, so neither position lets the unplaceable time win.
        EXPECT_EQ(LinkResolver::ledgerRecord(path, {odd, offload}), offload) << time;
        EXPECT_EQ(LinkResolver::ledgerRecord(path, {offload, odd}), offload) << time;
    }
}

TEST(LinkResolution, ExternalVolumesLeaveOutTheMacsOwn)
{
    Sandbox sandbox;
    // This volume points at "/", the Mac's own disk, and must be left out.
    sandbox.makeSymlink(sandbox.volumesRoot() + "/Macintosh HD", QStringLiteral("/"));
    sandbox.addDrive("Recovery");
    // A name starting with a dot, like Recovery above, is not expected in the result.
    sandbox.addDrive(".hidden");
    FakeVolumeService::Volume internal;
    internal.values.isInternal = true;
    // Marked internal by its resource values, so it is excluded.
    sandbox.system().fakeVolumes().setVolume(sandbox.addDrive("Internal"), internal);
    const QString unknown = sandbox.addDrive("Unknown"); // no resource values: external

    // Only the sandbox's default drive and Unknown remain, in this order.
    EXPECT_EQ(LinkResolver::externalVolumes(), (QStringList{sandbox.drive(), unknown}));
}

} // namespace
