// The URID map of this project's hosts: hands out 1, 2, 3... and records
// every call, so that a test can see what a plugin asked for.
#ifndef TAVRIN_HOST_URID_TABLE_H
#define TAVRIN_HOST_URID_TABLE_H

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

class urid_table {
public:
    urid_table() : map_{this, &urid_table::map_uri} {}
    urid_table(const urid_table&) = delete;
    urid_table& operator=(const urid_table&) = delete;

    LV2_URID_Map* feature_data() { return &map_; }
    LV2_URID map(const char* uri) { return map_uri(this, uri); }

    // Every URI asked for, in call order, repeats included.
    const std::vector<std::string>& calls() const { return calls_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<urid_table*>(handle);
        self->calls_.emplace_back(uri);
        for (size_t i = 0; i < self->uris_.size(); ++i) {
            if (self->uris_[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        self->uris_.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris_.size());
    }

    LV2_URID_Map map_;
    std::vector<std::string> uris_;
    std::vector<std::string> calls_;
};

#endif
