// The plugin of the build tree's bundle (TAVRIN_BUNDLE_DIR, set by the
// suite's target), loaded through lilv once for the whole suite.
#ifndef TAVRIN_TEST_BUNDLE_PLUGIN_H
#define TAVRIN_TEST_BUNDLE_PLUGIN_H

#include "plugin_world.h"
#include "tavrin_uris.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline const LilvPlugin* bundle_plugin()
{
    static const std::unique_ptr<plugin_world> world = [] {
        std::string error;
        auto loaded = plugin_world::load(TAVRIN_BUNDLE_DIR, error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    std::string error;
    return world ? world->find(TAVRIN_URI, error) : nullptr;
}

#endif
