// The external registry in a binary that links what the application links and nothing
// of the registry besides. Its first use comes from this file's static initialisation,
// ahead of every library's own: the loader factory must be there all the same.
#include "engine/externals/ExternalRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    const std::vector<Zarvo::ExternalFactoryEntry> factoriesAtFirstUse = Zarvo::getExternalFactories();
}

TEST (RegistryInApplication, HoldsTheLoaderFactoryFromItsFirstUse)
{
    ASSERT_EQ (factoriesAtFirstUse.size(), 1u);
    EXPECT_EQ (std::string (factoriesAtFirstUse[0].name), "ExternalLoaderFactory");
    EXPECT_EQ (factoriesAtFirstUse[0].factory, &Zarvo::makeExternalLoader);
    EXPECT_EQ (Zarvo::findExternalFactory ("ExternalLoaderFactory"), &Zarvo::makeExternalLoader);
    EXPECT_EQ (Zarvo::getExternalFactories().size(), 1u);
}
