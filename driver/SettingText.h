#ifndef VELA_DRIVER_SETTINGTEXT_H
#define VELA_DRIVER_SETTINGTEXT_H

#include <string>

namespace vela {

// A setting's value (or a device named in it) as a start-up report shows it:
// control characters are written as \xHH, so the report stays one line and
// cannot steer the terminal.
std::string SettingText(const std::string& value);

}  // namespace vela

#endif
