/*
 * These tests drive OffloadedListView against a sandbox, with AppScanner doing a real scan of the
 * bundles the fixture builds. Each test builds the view through makeView, which records single and
 * batch restores in fixture fields. It then finds child widgets by object name, clicks them, and
 * checks the shared SelectionBinding, the recorded callbacks, the notice text or the painted
 * pixels. Rows are expected only after scan has finished, except in the test showing that the list
 * follows a later scan.
 */
#include "views/sheets/OffloadedListView.h"
#include "base/OperationError.h"
#include "services/AppScanner.h"
#include "services/LedgerService.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "views/kit/Palette.h"
#include "views/kit/Pill.h"
#include "views/kit/ProxyJobGuard.h"
#include "views/kit/SelectableLabel.h"
#include "views/sheets/SelectionBinding.h"
#include "volumes/VolumeManager.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

namespace {

class OffloadedListViewTest : public ::testing::Test
{
protected:
    // Editor and Viewer live on the drive and are reached through symlinks in the applications
    // folder. Launcher is a proxy bundle whose plist names its drive copy, and Local exists only
    // in the applications folder. The tests expect rows for the first three and none for Local.
    OffloadedListViewTest()
    {
        for (const char *name : {"Editor", "Viewer"}) {
            const QString onDrive =
                BundleBuilder(sandbox.drive() + "/Applications/" + name + ".app").build();
            sandbox.makeSymlink(sandbox.applications() + "/" + name + ".app", onDrive);
        }
        const QString launcherTarget =
            BundleBuilder(sandbox.drive() + "/Applications/Launcher.app").build();
        BundleBuilder(sandbox.applications() + "/Launcher.app")
            .executableName("ProxyLauncher")
            .plistValue("IsKorvanthelixProxy", true)
            .plistValue("TargetAppPath", launcherTarget)
            .build();
        BundleBuilder(sandbox.applications() + "/Local.app").build();
    }

    // A failed ASSERT_TRUE inside this void helper returns only from scan, not from the calling
    // test.
    void scan() { ASSERT_TRUE(waitFor(scanner.scanAsync())); }
    QString app(const QString &name) const { return sandbox.applications() + "/" + name + ".app"; }
    QWidget *row(OffloadedListView &view, const QString &name)
    {
        // Row object names are "offloadedRow:" plus the app's full sandbox path, so an unlisted
        // app yields nullptr rather than a failure.
        return view.findChild<QWidget *>(QStringLiteral("offloadedRow:") + app(name));
    }
    // T narrows the lookup, so a name carried by a widget of another type also yields nullptr.
    template<typename T = QPushButton>
    T *control(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QString::fromLatin1(name));
    }
    std::unique_ptr<OffloadedListView> makeView()
    {
        // The batch callback appends one list per call, even an empty one, so tests can count
        // presses as well as read names.
        auto view = std::make_unique<OffloadedListView>(
            &scanner, &volumes, &selection, [this](const AppItem &item) { restored << item.name; },
            [this](const QList<AppItem> &items) {
                QStringList names;
                for (const AppItem &item : items)
                    names << item.name;
                batches << names;
            });
        // The view is sized and shown so that layout, visibility and grab checks see real
        // geometry.
        view->resize(760, 420);
        view->show();
        return view;
    }

    // Members are constructed in declaration order, so the sandbox and the ledger exist before the
    // scanner and volume manager that take the ledger.
    Sandbox sandbox;
    LedgerService ledger;
    AppScanner scanner{ledger};
    VolumeManager volumes{&ledger};
    SelectionBinding selection;
    QStringList restored;
    QList<QStringList> batches;
};

TEST_F(OffloadedListViewTest, SelectionAndRestoreButtons)
{
    scan();
    // Local gets no row, yet its path can still sit in the shared selection.
    const QString elsewhere = app("Local");
    selection.setValue({elsewhere});
    auto view = makeView();
    ASSERT_NE(row(*view, "Editor"), nullptr);
    ASSERT_NE(row(*view, "Launcher"), nullptr);
    EXPECT_EQ(row(*view, "Local"), nullptr);

    // A selection made elsewhere still enables a batch restore, with nothing listed in it.
    QTest::mouseClick(control(view.get(), "restoreSelectedButton"), Qt::LeftButton);
    // Exactly one batch arrives, and it is empty because the foreign path is not passed on.
    EXPECT_EQ(batches, QList<QStringList>{QStringList{}});

    QTest::mouseClick(control<QToolButton>(row(*view, "Editor"), "checkBox"), Qt::LeftButton);
    // The check box adds to the selection rather than replacing it, so the foreign path survives.
    EXPECT_EQ(selection.value(), (QSet<QString>{elsewhere, app("Editor")}));
    drainEvents();
    saveScreenshot(view.get(), QStringLiteral("sheets/offloaded-list"));

    QTest::mouseClick(control(row(*view, "Viewer"), "restoreButton"), Qt::LeftButton);
    EXPECT_EQ(restored, QStringList{"Viewer"});

    // Clicking a row's text column replaces the whole selection with that row alone.
    QTest::mouseClick(control<QWidget>(row(*view, "Viewer"), "textColumn"), Qt::LeftButton);
    EXPECT_EQ(selection.value(), QSet<QString>{app("Viewer")});

    QTest::mouseClick(control(view.get(), "selectAllButton"), Qt::LeftButton);
    // Select all keeps only the three listed rows and drops the foreign Local path.
    EXPECT_EQ(selection.value(), (QSet<QString>{app("Editor"), app("Viewer"), app("Launcher")}));
    QTest::mouseClick(control(view.get(), "restoreSelectedButton"), Qt::LeftButton);
    EXPECT_EQ(batches.last().size(), 3);

    QTest::mouseClick(control(view.get(), "clearSelectionButton"), Qt::LeftButton);
    EXPECT_TRUE(selection.value().isEmpty());
}

TEST_F(OffloadedListViewTest, MakeVisibleReportsEachOutcomeInTheNotice)
{
    scan();
    auto view = makeView();
    std::mutex mutex;
    QStringList promoted;
    QSemaphore proceed;
    // Each call blocks until it takes a permit, which keeps the job running while the test checks
    // the busy state. The mutex guards promoted in case calls overlap.
    view->setPromoteOperation([&](const AppItem &item) {
        proceed.acquire();
        const std::lock_guard lock(mutex);
        promoted << item.name;
        // Only Viewer fails, so two calls succeed and one fails.
        if (item.name == QLatin1String("Viewer"))
            throw OperationError(QStringLiteral("AppProxyHelper"), 2, QStringLiteral("no room"));
        return QUrl::fromLocalFile("/Applications/" + item.name + ".app");
    });
    QPushButton *makeVisible = control(view.get(), "makeVisibleButton");
    QTest::mouseClick(makeVisible, Qt::LeftButton);
    EXPECT_TRUE(view->isProcessingProxies());
    EXPECT_FALSE(makeVisible->isEnabled());
    // One permit per offloaded app. Fewer would leave a call waiting and make waitUntil give up.
    proceed.release(3);
    ASSERT_TRUE(waitUntil([&] { return !view->isProcessingProxies(); }));

    EXPECT_EQ(promoted.size(), 3);
    // The notice counts successes and names each failure with the error's message in brackets.
    EXPECT_EQ(view->proxyNotice(),
              QStringLiteral("Created 2 proxies. (1 failed: Viewer (no room))"));
    EXPECT_TRUE(control<QWidget>(view.get(), "noticeLabel")->isVisible());
    EXPECT_TRUE(makeVisible->isEnabled());
    drainEvents();
    saveScreenshot(view.get(), QStringLiteral("sheets/offloaded-list-notice"));
    QTest::mouseClick(control(view.get(), "dismissNoticeButton"), Qt::LeftButton);
    EXPECT_FALSE(control<QWidget>(view.get(), "noticeLabel")->isVisible());

    // Another proxy job holds the process-wide guard: the press is refused, nothing runs.
    {
        // The lease is held only until the closing brace of this block, so the guard is free again
        // afterwards.
        auto lease = ProxyJobGuard::shared().tryAcquire();
        ASSERT_TRUE(lease.has_value());
        QTest::mouseClick(makeVisible, Qt::LeftButton);
        EXPECT_FALSE(view->isProcessingProxies());
        EXPECT_EQ(view->proxyNotice(), ProxyJobGuard::refusalNotice());
    }
    // The count is unchanged from before, so the refused press promoted nothing.
    EXPECT_EQ(promoted.size(), 3);
    waitFor(scanner.scanAsync());
}

TEST_F(OffloadedListViewTest, EmptyStateStillShowsAForeignSelection)
{
    // No scan has run, so the list is empty. Select all is hidden, but the label for the non-empty
    // selection stays visible.
    selection.setValue({app("Local")});
    auto view = makeView();
    EXPECT_FALSE(control<QWidget>(view.get(), "selectAllButton")->isVisible());
    EXPECT_TRUE(control<QWidget>(view.get(), "selectionLabel")->isVisible());
    drainEvents();
    saveScreenshot(view.get(), QStringLiteral("sheets/offloaded-list-empty"));

    // The list follows the scanner.
    scan();
    drainEvents();
    EXPECT_NE(row(*view, "Editor"), nullptr);
}

} // namespace

namespace {

// The kind badge's text is drawn in the kind's colour, selected row or not.
TEST_F(OffloadedListViewTest, KindBadgesShowTheirColour)
{
    scan();
    auto view = makeView();
    selection.setValue({app("Editor")});
    drainEvents();
    for (const char *name : {"Editor", "Launcher", "Viewer"}) {
        QWidget *line = row(*view, QString::fromLatin1(name));
        ASSERT_TRUE(line) << name;
        auto *kind = control<Pill>(line, "kindBadge");
        ASSERT_TRUE(kind) << name;
        const QColor colour = kind->pillStyle().textColor;
        const QImage picture = kind->grab().toImage();
        // near counts pixels whose summed channel difference from the text colour is under 60. For
        // example, (200,30,30) against (220,40,40) gives 20+10+10 = 40, which counts. dark counts
        // pixels with lightness under 60.
        int near = 0;
        int dark = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - colour.red()) +
                                     std::abs(pixel.green() - colour.green()) +
                                     std::abs(pixel.blue() - colour.blue());
                near += distance < 60 ? 1 : 0;
                dark += pixel.lightness() < 60 ? 1 : 0;
            }
        }
        // A few matching pixels prove the text is in the badge colour, and no dark pixel may
        // appear anywhere in the badge.
        EXPECT_GT(near, 5) << name;
        EXPECT_EQ(dark, 0) << name;
    }
    // On a selected row the kind badge and the blue check mark stay readable: the row's tint
    // keeps a contrast of at least 3 to both.
    selection.setValue({app("Editor"), app("Launcher")});
    drainEvents();
    // Converts each channel to linear light and weights the channels into a relative luminance:
    // white gives 1 and black gives 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const qreal la = luminance(a);
        const qreal lb = luminance(b);
        // Gives a ratio from 1 to 21. For white against black it is (1+0.05)/(0+0.05) = 21.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QWidget *selected = row(*view, QStringLiteral("Launcher"));
    ASSERT_TRUE(selected);
    QWidget *viewport = selected->parentWidget();
    // The tint is read from the viewport's image, at the middle of the row one pixel below its top
    // edge, mapped into viewport coordinates.
    const QColor tint = viewport->grab().toImage().pixelColor(
        selected->mapTo(viewport, QPoint(selected->width() / 2, 1)));
    EXPECT_GE(contrast(tint, control<Pill>(selected, "kindBadge")->pillStyle().textColor), 3.0)
        << tint.name().toStdString();
    EXPECT_GE(contrast(tint, Palette::blue()), 3.0) << tint.name().toStdString();
}

// In the narrowest column a row's badges stay whole while its name and the path of its drive
// copy give way, and each text shortened shows whole as its tooltip.
TEST_F(OffloadedListViewTest, NarrowRowsKeepTheirBadgesWhole)
{
    // A long name makes the title too wide for the narrow column.
    const QString name = QStringLiteral("Research and Development Planning Suite");
    const QString onDrive =
        BundleBuilder(sandbox.drive() + "/Applications/" + name + ".app").build();
    // A proxy bundle, so the row shows the PROXY badge and a drive path next to the title.
    BundleBuilder(sandbox.applications() + "/" + name + ".app")
        .executableName("ProxyLauncher")
        .plistValue("IsKorvanthelixProxy", true)
        .plistValue("TargetAppPath", onDrive)
        .build();
    scan();
    auto view = makeView();
    // The offloaded column of the smallest window.
    view->resize(360, 420);
    drainEvents();
    QWidget *line = row(*view, name);
    ASSERT_TRUE(line);
    line->grab(); // pills follow their size when painted
    const auto *kind = control<Pill>(line, "kindBadge");
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->text(), QStringLiteral("PROXY"));
    EXPECT_FALSE(kind->isShortened());
    const auto *title = control<Pill>(line, "nameLabel");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isShortened());
    EXPECT_EQ(title->toolTip(), name);
    const auto *path = control<SelectableLabel>(line, "storedOnLabel");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->isShortened());
    EXPECT_EQ(path->toolTip(), onDrive);
    // The "Stored on:" caption must get at least its preferred width, so only the path after it
    // gives way.
    for (const QLabel *label : line->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Stored on:")) {
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
    }
}

} // namespace
