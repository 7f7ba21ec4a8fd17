// The page's files, built into the program: no path a request names ever
// reaches the file system.
#pragma once

#include <string_view>

namespace remote {

struct PageAsset {
    std::string_view name; // the file name, as the page names it
    std::string_view bytes;
    std::string_view type; // its Content-Type
};

extern const PageAsset pageAssets[];
extern const int pageAssetCount;

} // namespace remote
