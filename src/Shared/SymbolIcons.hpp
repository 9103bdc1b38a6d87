#pragma once

#include <string_view>

namespace quill {

// The desktop icon (an Adwaita symbolic icon name) standing in for a symbol name of the
// design: the one table every view draws symbols through; views that add symbols add
// them here. An unknown symbol shows the theme's missing-image icon, visibly.
std::string_view symbolIconName(std::string_view symbolName);

}  // namespace quill
