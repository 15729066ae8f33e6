#pragma once

// The controller table and the connected-controller list, both under the
// controller mutex; shared by the controller, pad and rumble code.

#include <mutex>
#include <unordered_map>
#include <vector>

#include <tarnixinput/controllers.h>

namespace tarnixinput::detail {

struct ControllerTable {
    std::mutex mutex;
    std::unordered_map<SDL_JoystickID, ControllerState> records;
    // Handles of the records as of the last poll.
    std::vector<SDL_GameController*> connected;
    // Removed handles, closed by the next poll once `connected` no longer
    // holds them.
    std::vector<SDL_GameController*> to_close;
};

ControllerTable& controller_table();

// Where an identity's serial comes from; SDL_JoystickGetSerial unless a test
// stands in for it (SDL's virtual joysticks have no serial).
using SerialReader = const char* (*)(SDL_Joystick*);
void set_serial_reader(SerialReader reader);

} // namespace tarnixinput::detail
