#pragma once

// Encoded images handed over by name from any thread, for the render
// interface to decode when the engine loads a texture of that name.

#include <optional>
#include <string>
#include <vector>

namespace tarnixui {

// Any thread; does not take the UI mutex. The last bytes queued under a name
// are the ones a later load sees.
void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes);
// The render interface, on the present thread: the bytes now held for the name.
std::optional<std::vector<char>> take_named_image(const std::string& source);
// Forgets the bytes held for the name and releases its texture in the engine,
// under the UI mutex; true when the engine released one.
bool release_image(const std::string& source);

} // namespace tarnixui
