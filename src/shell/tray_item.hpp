#pragma once
// One entry of the tray's menu: apart from the application so that the tray needs nothing of it.
#include <string>

namespace lumova::shell {

struct TrayItem {
    enum class Kind { Plain, Check, Separator };
    std::string id;
    std::string text;
    Kind kind = Kind::Plain;
    bool checked = false;
};

}  // namespace lumova::shell
