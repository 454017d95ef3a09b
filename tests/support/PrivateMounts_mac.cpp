#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

// A Mac has no mount namespaces: every test that needs one skips.
namespace PrivateMounts {

bool enter(bool)
{
    [] { GTEST_SKIP() << "no private mount namespace on this system"; }();
    return false;
}

bool maskUnreadable(const QString &)
{
    return false;
}

std::optional<std::thread> serveOnce(const QString &, QByteArray, std::function<void()>)
{
    return std::nullopt;
}

bool mountTmpfs(const QString &, const QString &)
{
    return false;
}

bool unmount(const QString &)
{
    return false;
}

} // namespace PrivateMounts
