/*
 * Fills one lilv world from a single bundle folder or from LV2_PATH, remembers which for error
 * messages, and looks plugins up in it by URI.
 */
#include "plugin_world.h"

#include <filesystem>

std::unique_ptr<plugin_world> plugin_world::load(const std::string& bundle, std::string& error)
{
    std::unique_ptr<plugin_world> loaded(new plugin_world);
    if (bundle.empty()) {
        lilv_world_load_all(loaded->world_);
        loaded->where_ = "through LV2_PATH";
        return loaded;
    }
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::canonical(bundle, failed);
    // canonical() fails on a path that does not exist; otherwise it gives the absolute path that
    // the file URI below needs.
    if (failed || !std::filesystem::is_regular_file(folder / "manifest.ttl")) {
        error = bundle + ": not a bundle folder (no manifest.ttl)";
        return nullptr;
    }
    // lilv requires a bundle's URI to end in a slash.
    const std::string uri_text = "file://" + folder.string() + "/";
    LilvNode* bundle_uri = lilv_new_uri(loaded->world_, uri_text.c_str());
    lilv_world_load_bundle(loaded->world_, bundle_uri);
    lilv_node_free(bundle_uri);
    loaded->where_ = "in " + bundle;
    return loaded;
}

plugin_world::~plugin_world() { lilv_world_free(world_); }

const LilvPlugin* plugin_world::find(const std::string& uri, std::string& error) const
{
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    // Only the lookup key is freed: the plugin belongs to world_ and must not outlive it.
    lilv_node_free(node);
    if (!plugin) {
        error = "plugin <" + uri + "> not found " + where_;
    }
    return plugin;
}
