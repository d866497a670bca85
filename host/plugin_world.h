// Plugin descriptions as lilv reads them, from one bundle folder or from
// every bundle on LV2_PATH, as any host finds them.
#ifndef TAVRIN_HOST_PLUGIN_WORLD_H
#define TAVRIN_HOST_PLUGIN_WORLD_H

#include <lilv/lilv.h>

#include <memory>
#include <string>

class plugin_world {
public:
    // Loads `bundle` (a bundle folder), or LV2_PATH when it is empty.
    // Returns null with a message when it cannot.
    static std::unique_ptr<plugin_world> load(const std::string& bundle, std::string& error);
    ~plugin_world();
    plugin_world(const plugin_world&) = delete;
    plugin_world& operator=(const plugin_world&) = delete;

    // The plugin `uri`, or null with a message naming where it was looked for.
    const LilvPlugin* find(const std::string& uri, std::string& error) const;
    LilvWorld* world() const { return world_; }

private:
    plugin_world() = default;
    LilvWorld* world_ = lilv_world_new();
    std::string where_;
};

#endif
